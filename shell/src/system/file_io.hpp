// Whole-file reads and writes whose failures carry the system's text. On Windows they take
// paths of any length (long_path).
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "system/result.hpp"

namespace vantorix::platform {

// All bytes of a file.
Result<std::string> read_file(const std::filesystem::path& path);

inline constexpr std::size_t kReadPieceSize = 256 * 1024;

// The bytes of a file a piece at a time (at most kReadPieceSize each), in order, given to `piece`;
// the reading ends early, without an error, once `piece` answers false.
Status read_file_pieces(const std::filesystem::path& path,
                        const std::function<bool(std::string_view piece)>& piece);

// The regular files below `folder`, as paths relative to it, in no set order. A link (a
// reparse point on Windows) is neither entered nor counted, so nothing reached through one
// is taken for the folder's own. Folders that cannot be read are left out.
std::vector<std::filesystem::path> regular_files_below(const std::filesystem::path& folder);

enum class Durability { normal, flushed };

// Creates or truncates the file and writes all bytes; `flushed` also waits until the
// bytes are on the disk, for files that are renamed over a previous version.
Status write_file(const std::filesystem::path& path, std::string_view bytes,
                  Durability durability = Durability::normal);

}  // namespace vantorix::platform
