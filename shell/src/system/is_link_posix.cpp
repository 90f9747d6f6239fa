/*
 * Asks lstat about the entry itself, so a dangling link still counts.
 */
#include <sys/stat.h>

#include "system/is_link.hpp"

namespace vantorix::platform {

bool is_link(const std::filesystem::path& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

}  // namespace vantorix::platform
