/*
 * Builds zip archives in memory for tests and alters fields in finished ones. An archive is
 * written with libzip to a temporary file and read back as bytes. The altering functions then walk
 * the central directory and patch each entry's central record and local header alike, leaving the
 * stored data as it was.
 */
#include "support/zip_builder.hpp"

#include <sys/stat.h>

#include <stdexcept>

#include "system/path_text.hpp"
#include "support/temp_dir.hpp"

namespace vantorix::testing {

std::string incompressible(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (auto& byte : bytes) {
    seed = seed * 1103515245u + 12345u;
    // Takes bits 16 to 23, as the low bits of such a generator repeat quickly. Seed 1 gives the
    // state 1103527590 and the first byte 198; the same seed always gives the same bytes.
    byte = static_cast<char>(seed >> 16);
  }
  return bytes;
}

std::string make_zip(const std::vector<ZipEntry>& entries) {
  const TempDir folder;
  const std::string path = platform::path_to_text(folder / "fixture.zip");
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) throw std::runtime_error("zip_open failed");
  for (const ZipEntry& entry : entries) {
    const bool folder_entry = entry.name.ends_with('/');
    zip_int64_t index = 0;
    if (folder_entry) {
      index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // The 0 leaves the buffer owned by the caller, and libzip reads it only on closing, so the
      // entries must stay alive until then.
      zip_source_t* source =
          zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
      index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
      // A successful add hands the source to the archive; only after a failure is it still ours to
      // free.
      if (index < 0) zip_source_free(source);
    }
    if (index < 0) throw std::runtime_error(zip_strerror(archive));
    const auto at = static_cast<zip_uint64_t>(index);
    // A mode that already names a file type is kept, so an entry can be a link, for example; a
    // bare 0644 becomes 0100644. Unix modes go in the upper 16 bits of the attributes, hence the
    // shift below.
    const unsigned mode = folder_entry            ? (S_IFDIR | 0755)
                          : (entry.mode & S_IFMT) ? entry.mode
                                                  : (S_IFREG | entry.mode);
    if (zip_set_file_compression(archive, at, entry.method, 0) != 0 ||
        (entry.encrypted &&
         zip_file_set_encryption(archive, at, ZIP_EM_AES_256, "not-known") != 0) ||
        zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_UNIX,
                                         static_cast<zip_uint32_t>(mode) << 16) != 0)
      throw std::runtime_error(zip_strerror(archive));
  }
  // Closing is what writes the file, so it has to come before the read.
  if (zip_close(archive) != 0) throw std::runtime_error(zip_strerror(archive));
  return read_test_file(folder / "fixture.zip");
}

namespace {

std::uint32_t field(const std::string& bytes, std::size_t at, int width) {
  std::uint32_t value = 0;
  // Zip numbers are little-endian, so reading starts at the last byte: 34 12 in hex gives 0x12,
  // then 0x1234.
  for (int i = width; i-- > 0;)
    value = (value << 8) | static_cast<unsigned char>(bytes.at(at + static_cast<std::size_t>(i)));
  return value;
}

void set_field(std::string& bytes, std::size_t at, std::uint32_t value, int width) {
  for (int i = 0; i < width; ++i)
    bytes.at(at + static_cast<std::size_t>(i)) = static_cast<char>(value >> (8 * i));
}

// Calls `change(archive, central, local)` with the offsets of each entry's central directory record
// and local header.
template <typename Change>
std::string each_entry(std::string archive, Change change) {
  // The end record (no archive comment here) says where the central directory lies.
  const std::size_t end = archive.rfind("PK\x05\x06");
  if (end == std::string::npos) throw std::runtime_error("no end of central directory");
  std::size_t entry = field(archive, end + 16, 4);
  for (std::uint32_t i = 0, count = field(archive, end + 10, 2); i < count; ++i) {
    if (archive.compare(entry, 4, "PK\x01\x02") != 0) throw std::runtime_error("no entry");
    const std::size_t local = field(archive, entry + 42, 4);
    if (archive.compare(local, 4, "PK\x03\x04") != 0) throw std::runtime_error("no local header");
    change(archive, entry, local);
    // A central record is 46 fixed bytes plus name, extra field and comment: a 5-byte name alone
    // puts the next record 51 bytes on.
    entry += 46 + field(archive, entry + 28, 2) + field(archive, entry + 30, 2) +
             field(archive, entry + 32, 2);
  }
  return archive;
}

}  // namespace

std::string with_announced_size(std::string archive, std::uint32_t size) {
  return each_entry(std::move(archive), [size](std::string& bytes, std::size_t central,
                                               std::size_t local) {
    // Only the uncompressed size changes, in both places, so a reader meets the same announced
    // size whichever it consults.
    set_field(bytes, central + 24, size, 4);
    set_field(bytes, local + 22, size, 4);
  });
}

std::string with_method(std::string archive, std::uint16_t method) {
  return each_entry(std::move(archive), [method](std::string& bytes, std::size_t central,
                                                 std::size_t local) {
    // The data is not recompressed; only the method number that describes it changes.
    set_field(bytes, central + 10, method, 2);
    set_field(bytes, local + 8, method, 2);
  });
}

}  // namespace vantorix::testing
