// The user's folders as the system names them.
#pragma once

#include <filesystem>
#include <optional>

namespace vantorix::platform {

// The roaming application-data folder (FOLDERID_RoamingAppData; on Linux $XDG_CONFIG_HOME,
// else ~/.config).
std::optional<std::filesystem::path> roaming_app_data_folder();

// The user's profile folder (FOLDERID_Profile; on Linux $HOME).
std::optional<std::filesystem::path> profile_folder();

// An environment variable as a path; nothing when it is unset or not valid Unicode.
std::optional<std::filesystem::path> environment_path(const char* name);

}  // namespace vantorix::platform
