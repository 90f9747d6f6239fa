/*
 * Passes between the wide native form of a path and UTF-8 by way of UTF-16 strings.
 */
#include "system/path_text.hpp"

#include "system/utf8.hpp"

namespace vantorix::platform {

// path_to_text views wchar_t storage as char16_t, which needs units of equal size.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows paths are UTF-16");

std::string path_to_text(const std::filesystem::path& path) {
  const std::wstring& native = path.native();
  return utf16_to_utf8_lossy(
      std::u16string_view(reinterpret_cast<const char16_t*>(native.data()), native.size()));
}

std::filesystem::path path_from_text(std::string_view text) {
  const std::u16string wide = utf8_to_utf16(text);
  return std::filesystem::path(std::wstring(wide.begin(), wide.end()));
}

}  // namespace vantorix::platform
