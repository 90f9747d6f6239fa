#include "formats/zip_central_directory.hpp"

#include <cstdint>
#include <optional>

namespace vantorix::platform {
namespace {

constexpr std::string_view kEndSignature = "PK\x05\x06";
constexpr std::string_view kZip64LocatorSignature = "PK\x06\x07";
constexpr std::string_view kZip64EndSignature = "PK\x06\x06";
constexpr std::string_view kEntrySignature = "PK\x01\x02";
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kEntrySize = 46;
constexpr std::uint16_t kUnicodePathField = 0x7075;

// Little-endian fields at an offset that the caller has checked.
std::uint64_t field(std::string_view bytes, std::size_t offset, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = width; i-- > 0;)
    value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
  return value;
}

bool has_at(std::string_view bytes, std::uint64_t offset, std::string_view signature) {
  return offset <= bytes.size() && bytes.substr(offset).starts_with(signature);
}

struct Directory {
  std::uint64_t offset;
  std::uint64_t count;
};

std::optional<Directory> locate(std::string_view archive, std::size_t end) {
  Directory directory{field(archive, end + 16, 4), field(archive, end + 10, 2)};
  if (directory.offset != 0xFFFFFFFF && directory.count != 0xFFFF) return directory;
  // ZIP64: the locator just before the end record points at the larger end record.
  if (end < 20 || !has_at(archive, end - 20, kZip64LocatorSignature)) return std::nullopt;
  const std::uint64_t zip64_end = field(archive, end - 20 + 8, 8);
  if (!has_at(archive, zip64_end, kZip64EndSignature) || archive.size() - zip64_end < 56)
    return std::nullopt;
  return Directory{field(archive, zip64_end + 48, 8), field(archive, zip64_end + 32, 8)};
}

// The Info-ZIP Unicode path field, which the reader prefers to the plain name.
bool unicode_name_has_nul(std::string_view extra) {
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

std::vector<bool> walk(std::string_view archive, Directory directory) {
  std::vector<bool> flags;
  std::uint64_t offset = directory.offset;
  for (std::uint64_t i = 0; i < directory.count; ++i) {
    if (!has_at(archive, offset, kEntrySignature) || archive.size() - offset < kEntrySize)
      return {};
    const std::uint64_t name_length = field(archive, offset + 28, 2);
    const std::uint64_t extra_length = field(archive, offset + 30, 2);
    const std::uint64_t comment_length = field(archive, offset + 32, 2);
    const std::uint64_t length = kEntrySize + name_length + extra_length + comment_length;
    if (archive.size() - offset < length) return {};
    const std::string_view name = archive.substr(offset + kEntrySize, name_length);
    const std::string_view extra = archive.substr(offset + kEntrySize + name_length, extra_length);
    flags.push_back(name.find('\0') != std::string_view::npos || unicode_name_has_nul(extra));
    offset += length;
  }
  return flags;
}

}  // namespace

std::vector<bool> names_with_nul(std::string_view archive) {
  if (archive.size() < kEndSize) return {};
  // The end record lies in the last 64 KiB + 22 bytes (its comment may be that long).
  const std::size_t lowest =
      archive.size() > kEndSize + 0xFFFF ? archive.size() - kEndSize - 0xFFFF : 0;
  for (std::size_t end = archive.size() - kEndSize + 1; end-- > lowest;) {
    if (!has_at(archive, end, kEndSignature)) continue;
    if (const auto directory = locate(archive, end)) {
      auto flags = walk(archive, *directory);
      if (flags.size() == directory->count) return flags;
    }
  }
  return {};
}

}  // namespace vantorix::platform
