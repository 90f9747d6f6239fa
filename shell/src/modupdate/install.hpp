// The command body of install_mod: fetch, verify, unpack, and swap the mod folder in.
#pragma once

#include <filesystem>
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

}  // namespace vantorix::modupdate
