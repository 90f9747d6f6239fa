#include <windows.h>

#include "system/is_link.hpp"

namespace vantorix::platform {

// GetFileAttributesW reads the attributes of the link itself, not of its target.
bool is_link(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace vantorix::platform
