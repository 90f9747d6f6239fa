#include "modupdate/install.hpp"

#include "modupdate/download.hpp"
#include "modupdate/extract.hpp"
#include "modupdate/manifest.hpp"
#include "system/file_lock.hpp"
#include "system/file_ops.hpp"
#include "system/folder_swap.hpp"
#include "system/is_link.hpp"
#include "settings/folder_discovery.hpp"

namespace vantorix::modupdate {

Status install_archive(const std::filesystem::path& mods_dir, const std::string& folder_name,
                       std::string_view archive, FolderRename rename,
                       const platform::WorkControl& control) {
  const std::filesystem::path mods = platform::long_path(mods_dir);
  const std::filesystem::path mod_folder = mods / folder_name;
  const std::filesystem::path staging = mods / ("." + folder_name + ".new");
  const std::filesystem::path set_aside = mods / ("." + folder_name + ".old");

  if (auto created = platform::create_folders(mods); !created)
    return fail("no se puede escribir en mods: " + created.error());

  // Installations into one mods folder run one after the other, from here to the clean-up:
  // another thread or another shell waits here until the one before has finished.
  const auto lock = platform::FileLock::acquire(mods / ("." + folder_name + ".lock"));
  if (!lock) return fail("no se puede escribir en mods: " + lock.error());

  // A run cut off between its two renames left the installed copy only in the set-aside
  // folder: it goes back first, or the removal below would delete it.
  if (!platform::path_exists(mod_folder) && platform::path_exists(set_aside) &&
      rename(set_aside, mod_folder))
    platform::sync_folder(mods);

  if (platform::is_link(mod_folder))
    return fail(folder_name +
                " en la carpeta de mods es un enlace a otra carpeta, no una instalacion normal. "
                "Se deja como esta: actualizala desde donde apunta el enlace.");

  // The staging folder is cleared first, so a failed earlier run cannot leak in.
  platform::remove_tree(staging);
  if (auto created = platform::create_folders(staging); !created) return created;

  control.report({.phase = platform::WorkPhase::unpack});
  if (auto extracted = extract_package(archive, staging, {}, control); !extracted) {
    platform::remove_tree(staging);
    return extracted;
  }
  // The last moment to stop: from here the swap runs to its end.
  if (control.stop_requested()) {
    platform::remove_tree(staging);
    return fail(std::string(kInstallCancelled));
  }
  control.report({.phase = platform::WorkPhase::install});

  // An archive with a top-level mod folder installs that folder and nothing else.
  const std::filesystem::path source =
      platform::is_folder(staging / folder_name) ? staging / folder_name : staging;

  platform::remove_tree(set_aside);
  // Two renames, never the exchange: the player's texts follow the order (aside, in, back on
  // failure), one text for each step.
  const auto swapped =
      platform::swap_folders({.incoming = source, .installed = mod_folder, .aside = set_aside},
                             {.method = platform::SwapMethod::two_renames, .rename = rename});
  if (!swapped) {
    // The unpacked copy stays in staging after a failed set-aside; the next installation
    // clears it.
    if (swapped.error().step == platform::SwapError::Step::set_aside)
      return fail("no se pudo apartar la version instalada (\u00BFesta el juego abierto?): " +
                  swapped.error().text);
    platform::remove_tree(staging);
    return fail("no se pudo instalar: " + swapped.error().text);
  }

  platform::remove_tree(set_aside);
  platform::remove_tree(staging);
  return {};
}

Result<std::string> install_mod(SettingsState& state, const ModUpdateConfig& config,
                                const platform::WorkControl& control) {
  const auto mods_dir =
      state.with_lock([](const AppSettings& settings) { return resolved_mods_dir(settings); });
  if (!mods_dir) return fail("no se encuentra la carpeta de mods: eligela en Ajustes");

  auto manifest = fetch_manifest(config);
  if (!manifest) return fail(manifest.error());
  if (control.stop_requested()) return fail(std::string(kInstallCancelled));
  auto http = config.http;
  http.resume_waits = config.archive_resume_waits;
  const auto archive = download_package(*manifest, http, control);
  if (!archive) return fail(archive.error());

  if (auto installed = install_archive(*mods_dir, config.mod_folder, *archive,
                                       platform::rename_folder, control);
      !installed)
    return fail(installed.error());
  return std::move(manifest->version);
}

}  // namespace vantorix::modupdate
