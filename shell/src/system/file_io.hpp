// Whole-file reads and writes whose failures carry the system's text. On Windows they take
// paths of any length (long_path).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "system/result.hpp"

namespace vantorix::platform {

// All bytes of a file.
Result<std::string> read_file(const std::filesystem::path& path);

enum class Durability { normal, flushed };

// Creates or truncates the file and writes all bytes; `flushed` also waits until the
// bytes are on the disk, for files that are renamed over a previous version.
Status write_file(const std::filesystem::path& path, std::string_view bytes,
                  Durability durability = Durability::normal);

}  // namespace vantorix::platform
