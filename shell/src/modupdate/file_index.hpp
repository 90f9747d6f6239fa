// The file index that the publisher writes beside the mod archive: every file of the archive
// with its size and the SHA-256 digest of its bytes. It comes from the update server, so it
// is read as hostile: a path that could leave the mod folder, a name given twice (also in
// another case) or sizes past the unpacker's limits refuse the whole index.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "system/result.hpp"

namespace vantorix::modupdate {

struct IndexedFile {
  std::string path;  // the entry's name in the archive: components joined by "/"
  std::uint64_t size = 0;
  std::string sha256;  // 64 lowercase hexadecimal digits
};

// The most files an index may list: what a ZIP archive without its 64-bit extension holds.
inline constexpr std::uint64_t kIndexMaxFiles = 0xFFFF;

// {"files": [{"path": "Vantorix/42/mod.info", "size": 15, "sha256": "..."}, ...]}, read by the
// strict JSON reader; other keys are ignored. Each path is a relative name in plain form (no
// empty, "." or ".." component, no backslash, no trailing "/") that the unpacker's name policy
// accepts; no two paths are one file on a system that ignores case; at most kIndexMaxFiles
// files, of at most `max_total_size` bytes together. Fails with a description in English.
Result<std::vector<IndexedFile>> parse_file_index(std::string_view document,
                                                  std::uint64_t max_total_size);

}  // namespace vantorix::modupdate
