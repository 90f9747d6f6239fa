// The unpacker's entry-name policy: where an entry of a ZIP archive may be written.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace vantorix::platform {

// The path below `folder` that the entry `name` (as the reader decodes it) is written to,
// or nothing when the name is refused, by the policy described at unpack_zip.
std::optional<std::filesystem::path> entry_output_path(const std::filesystem::path& folder,
                                                       std::string_view name);

bool is_zip_separator(char c);

// The letter in upper case when it is an ASCII letter; any other character as it is.
template <class Char>
constexpr Char ascii_upper(Char c) {
  return c >= 'a' && c <= 'z' ? static_cast<Char>(c - 'a' + 'A') : c;
}

}  // namespace vantorix::platform
