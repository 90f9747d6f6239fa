// The shell's fixed identity and constants, shared by every subsystem.
#pragma once

#include <chrono>
#include <string_view>

#include "lib/build_config.hpp"

namespace vantorix::app {

inline constexpr std::string_view kProductName = "Vantorix";
// The project's version, "0.3.0"; a demo build of the next release sets its own.
inline constexpr std::string_view kVersion = build_config::kVersion;
// Also the name of the per-user application data folder.
inline constexpr std::string_view kIdentifier = "com.kelmvora.vantorix";
inline constexpr std::string_view kCompany = "kelmvora";

// The mod's folder inside the game's mods folder.
inline constexpr std::string_view kModFolderName = "Vantorix";
// Shipped beside the shell's executable (".exe" appended on Windows).
inline constexpr std::string_view kCompanionName = "vtx-companion";

// How often the page checks for new mod and shell versions.
inline constexpr std::chrono::minutes kCheckInterval{30};

// Paths on the update server, appended to build_config::kUpdateBaseUrl.
inline constexpr std::string_view kModManifestPath = "/vantorix/mod.json";
inline constexpr std::string_view kReleaseFeedPath = "/vantorix/latest.json";

}  // namespace vantorix::app
