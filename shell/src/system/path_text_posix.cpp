/*
 * Paths are plain bytes here: text goes in unchanged, and only path_to_text replaces invalid
 * UTF-8.
 */
#include "system/path_text.hpp"

#include "system/utf8.hpp"

namespace vantorix::platform {

std::string path_to_text(const std::filesystem::path& path) {
  return decode_utf8_lossy(path.native());
}

std::filesystem::path path_from_text(std::string_view text) {
  return std::filesystem::path(std::string(text));
}

}  // namespace vantorix::platform
