/*
 * Finds and reads a ZIP archive's central directory in raw bytes, and builds a new archive from
 * chosen entries. Two searches for the end record exist: names_with_nul is lenient, follows ZIP64
 * and tries earlier candidates, while find_zip_directory accepts only a plain one-disk layout and
 * leaves it to the caller to pass the directory's bytes to read_zip_directory. Both ways end in
 * walk, which checks that a record fits before it reads past its signature. The entries it returns
 * are views into the caller's bytes, which must outlive them.
 */
#include "formats/zip_central_directory.hpp"

namespace vantorix::platform {
namespace {

constexpr std::string_view kEndSignature = "PK\x05\x06";
constexpr std::string_view kZip64LocatorSignature = "PK\x06\x07";
constexpr std::string_view kZip64EndSignature = "PK\x06\x06";
constexpr std::string_view kEntrySignature = "PK\x01\x02";
// The fixed parts only: a comment may follow the end record, and name, extra field and comment
// follow an entry's 46 bytes.
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kEntrySize = 46;
constexpr std::size_t kLocalOffsetField = 42;
constexpr std::uint16_t kUnicodePathField = 0x7075;
// A field filled with ones says that the real value stands in the ZIP64 records.
constexpr std::uint64_t kZip64Marker32 = 0xFFFFFFFF;
constexpr std::uint64_t kZip64Marker16 = 0xFFFF;

// Little-endian fields at an offset that the caller has checked.
std::uint64_t field(std::string_view bytes, std::size_t offset, std::size_t width) {
  // Runs from the last byte to the first, so 34 12 gives 0x1234. Without the cast, bytes from 0x80
  // up could be sign-extended and spoil the value.
  std::uint64_t value = 0;
  for (std::size_t i = width; i-- > 0;)
    value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
  return value;
}

// The reverse of field(), in place: the string must already reach offset + width, and higher bits
// of the value are dropped.
void put_field(std::string& bytes, std::size_t offset, std::size_t width, std::uint64_t value) {
  for (std::size_t i = 0; i < width; ++i, value >>= 8)
    bytes[offset + i] = static_cast<char>(value & 0xFF);
}

// The offset is compared first because substr throws beyond the end; at the very end it gives an
// empty view, which matches no signature.
bool has_at(std::string_view bytes, std::uint64_t offset, std::string_view signature) {
  return offset <= bytes.size() && bytes.substr(offset).starts_with(signature);
}

struct Directory {
  std::uint64_t offset;
  std::uint64_t count;
};

// The caller has made sure that the 22 bytes of the end record at `end` are there.
std::optional<Directory> locate(std::string_view archive, std::size_t end) {
  Directory directory{field(archive, end + 16, 4), field(archive, end + 10, 2)};
  if (directory.offset != kZip64Marker32 && directory.count != kZip64Marker16) return directory;
  // ZIP64: the locator just before the end record points at the larger end record.
  if (end < 20 || !has_at(archive, end - 20, kZip64LocatorSignature)) return std::nullopt;
  // The locator takes 20 bytes; the 8 from its offset 8 on are the larger record's position from
  // the archive's start.
  const std::uint64_t zip64_end = field(archive, end - 20 + 8, 8);
  // has_at comes first, so the subtraction cannot wrap; 56 bytes cover the last field read below
  // (48 + 8).
  if (!has_at(archive, zip64_end, kZip64EndSignature) || archive.size() - zip64_end < 56)
    return std::nullopt;
  return Directory{field(archive, zip64_end + 48, 8), field(archive, zip64_end + 32, 8)};
}

// The Info-ZIP Unicode path field, which the reader prefers to the plain name.
bool unicode_name_has_nul(std::string_view extra) {
  // Each field is a 2-byte id, a 2-byte size and that many bytes. A Unicode field of size 8 has
  // its 3 name bytes at 9 to 11, and the next field begins at 12.
  while (extra.size() >= 4) {
    const auto id = field(extra, 0, 2);
    const auto size = field(extra, 2, 2);
    if (extra.size() - 4 < size) return false;
    // version (1 byte) and CRC-32 of the plain name (4 bytes) precede the name
    if (id == kUnicodePathField && size > 5 &&
        extra.substr(9, size - 5).find('\0') != std::string_view::npos)
      return true;
    extra.remove_prefix(4 + size);
  }
  return false;
}

// `count` records from the start of `bytes`, and the bytes they take; nothing when one is
// damaged.
std::optional<std::pair<std::vector<ZipDirectoryEntry>, std::uint64_t>> walk(std::string_view bytes,
                                                                             std::uint64_t count) {
  // The count comes from the archive, so no memory is reserved for it; one that is too high ends
  // at the first missing record.
  std::vector<ZipDirectoryEntry> entries;
  std::uint64_t offset = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (!has_at(bytes, offset, kEntrySignature) || bytes.size() - offset < kEntrySize)
      return std::nullopt;
    const std::uint64_t name_length = field(bytes, offset + 28, 2);
    const std::uint64_t extra_length = field(bytes, offset + 30, 2);
    const std::uint64_t comment_length = field(bytes, offset + 32, 2);
    const std::uint64_t length = kEntrySize + name_length + extra_length + comment_length;
    // Must precede the views below: the three lengths come from the archive and may point past its
    // end.
    if (bytes.size() - offset < length) return std::nullopt;
    const std::string_view name = bytes.substr(offset + kEntrySize, name_length);
    const std::string_view extra = bytes.substr(offset + kEntrySize + name_length, extra_length);
    entries.push_back({
        .record = bytes.substr(offset, length),
        .name = name,
        .name_has_nul = name.find('\0') != std::string_view::npos || unicode_name_has_nul(extra),
        .flags = static_cast<std::uint16_t>(field(bytes, offset + 8, 2)),
        .method = static_cast<std::uint16_t>(field(bytes, offset + 10, 2)),
        .crc32 = static_cast<std::uint32_t>(field(bytes, offset + 16, 4)),
        .compressed_size = field(bytes, offset + 20, 4),
        .size = field(bytes, offset + 24, 4),
        .local_offset = field(bytes, offset + kLocalOffsetField, 4),
    });
    offset += length;
  }
  return std::pair{std::move(entries), offset};
}

}  // namespace

std::vector<bool> names_with_nul(std::string_view archive) {
  if (archive.size() < kEndSize) return {};
  // The end record lies in the last 64 KiB + 22 bytes (its comment may be that long).
  const std::size_t lowest =
      archive.size() > kEndSize + 0xFFFF ? archive.size() - kEndSize - 0xFFFF : 0;
  // The test compares before it decrements, so the body sees size - 22 down to `lowest` and the
  // unsigned index never wraps inside it.
  for (std::size_t end = archive.size() - kEndSize + 1; end-- > lowest;) {
    if (!has_at(archive, end, kEndSignature)) continue;
    const auto directory = locate(archive, end);
    // A signature may also occur by chance in a comment, so a candidate that leads nowhere only
    // moves the search on.
    if (!directory || directory->offset > archive.size()) continue;
    if (const auto walked = walk(archive.substr(directory->offset), directory->count)) {
      std::vector<bool> flags;
      for (const auto& entry : walked->first) flags.push_back(entry.name_has_nul);
      return flags;
    }
  }
  return {};
}

std::optional<ZipDirectoryPlace> find_zip_directory(std::string_view tail,
                                                    std::uint64_t archive_size) {
  if (tail.size() < kEndSize || tail.size() > archive_size) return std::nullopt;
  const std::uint64_t tail_offset = archive_size - tail.size();
  // The last end record whose comment runs exactly to the archive's end.
  for (std::size_t end = tail.size() - kEndSize + 1; end-- > 0;) {
    if (!has_at(tail, end, kEndSignature)) continue;
    // Rejects a signature inside a comment: in a tail of 100 bytes, a record at 68 must state a
    // comment of 10.
    if (field(tail, end + 20, 2) != tail.size() - end - kEndSize) continue;
    const bool one_disk = field(tail, end + 4, 2) == 0 && field(tail, end + 6, 2) == 0 &&
                          field(tail, end + 8, 2) == field(tail, end + 10, 2);
    const ZipDirectoryPlace place{field(tail, end + 16, 4), field(tail, end + 12, 4),
                                  field(tail, end + 10, 2)};
    const bool zip64 = place.offset == kZip64Marker32 || place.size == kZip64Marker32 ||
                       place.entries == kZip64Marker16;
    // Positions in the tail are shifted to the archive's. With 1,000,000 bytes and a tail of
    // 65,557, a record at 65,535 lies at 999,978, so a directory at 990,000 must take 9,978 bytes.
    // A mismatch ends the search.
    if (!one_disk || zip64 || place.offset + place.size != tail_offset + end) return std::nullopt;
    return place;
  }
  return std::nullopt;
}

std::optional<std::vector<ZipDirectoryEntry>> read_zip_directory(std::string_view directory,
                                                                 std::uint64_t entries) {
  auto walked = walk(directory, entries);
  // Bytes left over after the last record mean that the count and the directory disagree.
  if (!walked || walked->second != directory.size()) return std::nullopt;
  return std::move(walked->first);
}

std::string assemble_zip(
    const std::vector<std::pair<std::string_view, std::string_view>>& entries) {
  std::string archive;
  std::vector<std::uint64_t> offsets;
  // Local parts go first and their positions are noted: parts of 100 and 50 bytes lie at 0 and
  // 100, and the directory starts at 150.
  for (const auto& [record, local] : entries) {
    offsets.push_back(archive.size());
    archive += local;
  }
  const std::uint64_t directory_offset = archive.size();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::size_t at = archive.size();
    archive += entries[i].first;
    // Patches the copy just appended; the caller's record stays as it was.
    put_field(archive, at + kLocalOffsetField, 4, offsets[i]);
  }
  // The bytes not set below stay zero: disk numbers 0 and no comment, as find_zip_directory
  // expects.
  std::string end(kEndSize, '\0');
  end.replace(0, 4, kEndSignature);
  // The counts have 2 bytes and the offsets 4, so the caller must stay below 65,535 entries and 4
  // GiB.
  put_field(end, 8, 2, entries.size());
  put_field(end, 10, 2, entries.size());
  put_field(end, 12, 4, archive.size() - directory_offset);
  put_field(end, 16, 4, directory_offset);
  return archive + end;
}

}  // namespace vantorix::platform
