// Conversions between paths and UTF-8 text, at the OS boundary only.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vantorix::platform {

// Character for character; what is not valid Unicode (an unpaired UTF-16 surrogate on
// Windows, invalid UTF-8 elsewhere) becomes U+FFFD.
std::string path_to_text(const std::filesystem::path& path);

// A path from UTF-8 text.
std::filesystem::path path_from_text(std::string_view text);

}  // namespace vantorix::platform
