// Where the game's user folder "Zomboid" and its mods folder are.
#pragma once

#include <filesystem>
#include <optional>

#include "settings/app_settings.hpp"

namespace vantorix {

// The first existing folder of: the profile folder joined with "Zomboid", then the
// "OneDrive" folder joined with "Zomboid". Looks at the disk on every call.
std::optional<std::filesystem::path> detect_zomboid_dir();

// The stored game folder as it is (untested), else the detected one.
std::optional<std::filesystem::path> resolved_zomboid_dir(const AppSettings& settings);

// The stored mods folder as it is (untested), else "mods" in the detected game folder.
// A stored game folder plays no part here.
std::optional<std::filesystem::path> resolved_mods_dir(const AppSettings& settings);

}  // namespace vantorix
