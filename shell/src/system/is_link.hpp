// Whether a path is a link (symbolic link or junction), read without following it.
#pragma once

#include <filesystem>

namespace vantorix::platform {

// Windows: the reparse-point attribute; elsewhere a symbolic link. A path whose
// attributes cannot be read is no link.
bool is_link(const std::filesystem::path& path);

}  // namespace vantorix::platform
