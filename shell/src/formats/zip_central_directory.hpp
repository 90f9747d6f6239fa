// Reading a ZIP archive's central directory byte for byte: for the unpacker, which must see
// NULs in names that the archive reader turns into spaces, and for an update that fetches
// single entries out of a published archive by their place in it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantorix::platform {

// For each central-directory entry, in order: whether its name, or the Unicode name in
// its extra field, holds a NUL. Empty when the directory cannot be walked.
std::vector<bool> names_with_nul(std::string_view archive);

// Where an archive's central directory lies.
struct ZipDirectoryPlace {
  std::uint64_t offset = 0;   // of its first record
  std::uint64_t size = 0;     // in bytes
  std::uint64_t entries = 0;
};

// Finds the end record in `tail`, the last bytes of an archive of `archive_size` bytes (the
// last 65,557 hold it, whatever its comment). Nothing when there is none, when the archive
// spans disks or needs ZIP64, or when the directory does not end right where the end record
// begins.
std::optional<ZipDirectoryPlace> find_zip_directory(std::string_view tail,
                                                    std::uint64_t archive_size);

// One central-directory record. Sizes and offsets as the record gives them (32 bits).
struct ZipDirectoryEntry {
  std::string_view record;  // the whole record
  std::string_view name;    // as stored
  bool name_has_nul = false;  // in the name or in its Unicode extra field
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t size = 0;
  std::uint64_t local_offset = 0;
};

// The records of a central directory of `entries` records whose bytes are exactly
// `directory`, in order; nothing when it holds anything else.
std::optional<std::vector<ZipDirectoryEntry>> read_zip_directory(std::string_view directory,
                                                                 std::uint64_t entries);

// An archive made of entries taken out of another one, in this order: each the entry's
// central-directory record and its local bytes (local header, data and any data descriptor,
// as they lay in the original). Only the records' local offsets are rewritten, so the
// unpacker checks each entry as it would in the original.
std::string assemble_zip(const std::vector<std::pair<std::string_view, std::string_view>>& entries);

}  // namespace vantorix::platform
