#include "modupdate/install.hpp"

#include "modupdate/changed_files.hpp"
#include "modupdate/download.hpp"
#include "modupdate/extract.hpp"
#include "modupdate/manifest.hpp"
#include "system/file_lock.hpp"
#include "system/file_ops.hpp"
#include "system/folder_swap.hpp"
#include "system/is_link.hpp"
#include "system/tree_discard.hpp"
#include "settings/folder_discovery.hpp"

namespace vantorix::modupdate {

std::expected<void, InstallFailure> install_staged(const std::filesystem::path& mods_dir,
                                                   const std::string& folder_name,
                                                   const StageNewCopy& stage, FolderRename rename,
                                                   const platform::WorkControl& control) {
  const std::filesystem::path mods = platform::long_path(mods_dir);
  const std::filesystem::path mod_folder = mods / folder_name;
  const std::filesystem::path staging = mods / ("." + folder_name + ".new");
  const std::string set_aside_name = "." + folder_name + ".old";
  const std::filesystem::path set_aside = mods / set_aside_name;
  const auto failure = [](std::string text, bool while_staging = false) {
    return std::unexpected(InstallFailure{std::move(text), while_staging});
  };

  if (auto created = platform::create_folders(mods); !created)
    return failure("no se puede escribir en mods: " + created.error());

  // Installations into one mods folder run one after the other, from here to the clean-up:
  // another thread or another shell waits here until the one before has finished, or until
  // the player stops this one.
  const auto lock = platform::FileLock::acquire(mods / ("." + folder_name + ".lock"), control.stop);
  if (!lock && lock.error() == platform::kLockWaitStopped)
    return failure(std::string(kInstallCancelled));
  if (!lock) return failure("no se puede escribir en mods: " + lock.error());

  // Two renames, never the exchange: the player's texts follow the order (aside, in, back on
  // failure), one text for each step.
  // A folder that the game or a virus scanner holds is waited for; the player is told.
  const platform::SwapOptions swap{
      .method = platform::SwapMethod::two_renames,
      .rename = rename,
      .waiting =
          [&control] {
            control.report({.phase = platform::WorkPhase::install, .waiting = true});
          },
      // A stop still ends the wait for a held copy while it is in place.
      .stop = control.stop};

  // A run cut off between its two renames, or one that could not move the installed copy
  // back, left it only in the set-aside folder: it goes back first.
  platform::restore_set_aside({.incoming = {}, .installed = mod_folder, .aside = set_aside},
                              swap);

  if (platform::is_link(mod_folder))
    return failure(folder_name +
                   " en la carpeta de mods es un enlace a otra carpeta, no una instalacion normal. "
                   "Se deja como esta: actualizala desde donde apunta el enlace.");

  // The staging folder is cleared first, so a failed earlier run cannot leak in; so is what
  // a stopped run had not finished throwing away.
  platform::remove_tree(staging);
  platform::remove_discarded(staging);
  if (auto created = platform::create_folders(staging); !created) return failure(created.error());

  // A stopped installation answers at once: what it staged, possibly tens of thousands of
  // folders, goes in the background.
  const auto cancelled = [&] {
    platform::discard_tree(staging);
    return failure(std::string(kInstallCancelled), true);
  };
  if (auto staged = stage(staging, mod_folder); !staged) {
    if (control.stop_requested()) return cancelled();
    platform::remove_tree(staging);
    return failure(staged.error(), true);
  }
  // The last moment to stop but for a wait for a held copy: once that copy is aside, the
  // swap runs to its end.
  if (control.stop_requested()) return cancelled();
  control.report({.phase = platform::WorkPhase::install});

  // An archive with a top-level mod folder installs that folder and nothing else.
  const std::filesystem::path source =
      platform::is_folder(staging / folder_name) ? staging / folder_name : staging;

  // A set-aside folder is removed here only beside an installed copy: alone, it holds the
  // only copy of the installed version, which goes once the new one is in place.
  const auto swapped = platform::swap_folders(
      {.incoming = source, .installed = mod_folder, .aside = set_aside}, swap);
  if (!swapped) {
    const platform::SwapError& error = swapped.error();
    if (error.step == platform::SwapError::Step::set_aside && control.stop_requested())
      return cancelled();
    // The unpacked copy stays in staging after a failed set-aside; the next installation
    // clears it.
    if (error.step == platform::SwapError::Step::set_aside)
      return failure("no se pudo apartar la version instalada (\u00BFesta el juego abierto?): " +
                     error.text);
    platform::remove_tree(staging);
    if (error.previous_left_aside)
      return failure("no se pudo instalar: " + error.text + ". La version anterior sigue en " +
                     set_aside_name + " y se recuperara en la proxima instalacion.");
    return failure("no se pudo instalar: " + error.text);
  }

  platform::remove_tree(set_aside);
  platform::remove_tree(staging);
  return {};
}

Status install_archive(const std::filesystem::path& mods_dir, const std::string& folder_name,
                       std::string_view archive, FolderRename rename,
                       const platform::WorkControl& control) {
  const auto unpack = [&](const std::filesystem::path& staging, const std::filesystem::path&) {
    control.report({.phase = platform::WorkPhase::unpack});
    return extract_package(archive, staging, {}, control);
  };
  auto installed = install_staged(mods_dir, folder_name, unpack, rename, control);
  if (!installed) return fail(std::move(installed.error().text));
  return {};
}

Result<std::string> install_mod(SettingsState& state, const ModUpdateConfig& config,
                                const platform::WorkControl& control) {
  const auto mods_dir =
      state.with_lock([](const AppSettings& settings) { return resolved_mods_dir(settings); });
  if (!mods_dir) return fail("no se encuentra la carpeta de mods: eligela en Ajustes");

  auto manifest = fetch_manifest(config, control.stop);
  if (!manifest) return fail(manifest.error());
  // An installed copy is brought up to date with what changed alone when the publisher
  // offers an index; whenever that cannot finish, the whole archive is installed as ever.
  if (auto changed = install_changed_files(*mods_dir, config, *manifest, control); changed)
    return std::move(manifest->version);
  else if (!changed.error().fall_back)
    return fail(std::move(changed.error().text));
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
