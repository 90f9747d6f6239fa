// Where the shell's own executable lies, to find the programs shipped beside it.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/result.hpp"

namespace vantorix::platform {

// Appended to an executable's name on this OS.
#ifdef _WIN32
inline constexpr std::string_view kExecutableSuffix = ".exe";
#else
inline constexpr std::string_view kExecutableSuffix = "";
#endif

// The full path of the running executable, or the system's text why it is unknown.
Result<std::filesystem::path> current_executable();

}  // namespace vantorix::platform
