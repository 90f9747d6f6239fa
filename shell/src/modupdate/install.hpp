// The command body of install_mod: fetch, verify, unpack, and swap the mod folder in.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "modupdate/mod_update_config.hpp"
#include "system/folder_swap.hpp"
#include "settings/app_settings.hpp"
#include "system/result.hpp"
#include "system/work_progress.hpp"

namespace vantorix::modupdate {

// Blocking; run it on a thread of its own. Installs whatever version the manifest names
// and answers it, or fails with the text for the player. The settings lock is held only
// while the mods folder is resolved. Reports the phases download, verify, unpack and install
// to `control`. Its stop token ends every wait and every step within about a second with
// "instalacion cancelada" (the manifest, the download, the lock of the mods folder, the
// unpack, the wait for a held copy to be released), the staging folder removed and the mods
// folder as it was; once the installed copy has been moved aside the swap runs to its end.
Result<std::string> install_mod(SettingsState& state, const ModUpdateConfig& config,
                                const platform::WorkControl& control = {});

using FolderRename = platform::FolderRename;

// The part of the installation that works on the disk, from creating the mods folder to
// the clean-up, with a verified archive. `rename` moves the folders (the real one except
// in tests that need a rename to fail).
Status install_archive(const std::filesystem::path& mods_dir, const std::string& mod_folder,
                       std::string_view archive, FolderRename rename,
                       const platform::WorkControl& control = {});

// Fills the empty staging folder with the new copy, as an unpacked archive would (the mod
// folder inside it, or the mod's own files); it may read the installed copy, `mod_folder`.
using StageNewCopy = std::function<Status(const std::filesystem::path& staging,
                                          const std::filesystem::path& mod_folder)>;

struct InstallFailure {
  std::string text;
  bool while_staging = false;  // `stage` failed; the staging folder was cleared
};

// The same work on the disk with the new copy put in place by `stage`, under the mods
// folder's lock: the copy aside brought back, a linked mod folder refused, the staging
// folder cleared, filled and swapped in. install_archive is this with the archive unpacked.
std::expected<void, InstallFailure> install_staged(const std::filesystem::path& mods_dir,
                                                   const std::string& mod_folder,
                                                   const StageNewCopy& stage, FolderRename rename,
                                                   const platform::WorkControl& control = {});

}  // namespace vantorix::modupdate
