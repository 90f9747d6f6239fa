// Where the shell's own executable lies, to find the programs shipped beside it.
#pragma once

#include <filesystem>
#include <string_view>

#include "system/result.hpp"

namespace vantorix::platform {

// Appended to an executable's name on this OS.
#ifdef _WIN32
inline constexpr std::string_view kExecutableSuffix = ".exe";
#else
inline constexpr std::string_view kExecutableSuffix = "";
#endif

// The full path of the executable the shell was started from, or the system's text why it
// is unknown. The first call must come at start-up.
Result<std::filesystem::path> current_executable();

}  // namespace vantorix::platform
