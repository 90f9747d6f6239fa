#include "support/zip_builder.hpp"

#include <sys/stat.h>

#include <stdexcept>

#include "support/temp_dir.hpp"

namespace vantorix::testing {

std::string make_zip(const std::vector<ZipEntry>& entries) {
  const TempDir folder;
  const std::string path = (folder / "fixture.zip").string();
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) throw std::runtime_error("zip_open failed");
  for (const ZipEntry& entry : entries) {
    const bool folder_entry = entry.name.ends_with('/');
    zip_int64_t index = 0;
    if (folder_entry) {
      index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      zip_source_t* source =
          zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
      index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
      if (index < 0) zip_source_free(source);
    }
    if (index < 0) throw std::runtime_error(zip_strerror(archive));
    const auto at = static_cast<zip_uint64_t>(index);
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
  if (zip_close(archive) != 0) throw std::runtime_error(zip_strerror(archive));
  return read_test_file(folder / "fixture.zip");
}

namespace {

std::uint32_t field(const std::string& bytes, std::size_t at, int width) {
  std::uint32_t value = 0;
  for (int i = width; i-- > 0;)
    value = (value << 8) | static_cast<unsigned char>(bytes.at(at + static_cast<std::size_t>(i)));
  return value;
}

void set_field(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes.at(at + static_cast<std::size_t>(i)) = static_cast<char>(value >> (8 * i));
}

}  // namespace

std::string with_announced_size(std::string archive, std::uint32_t size) {
  // The end record (no archive comment here) says where the central directory lies.
  const std::size_t end = archive.rfind("PK\x05\x06");
  if (end == std::string::npos) throw std::runtime_error("no end of central directory");
  std::size_t entry = field(archive, end + 16, 4);
  for (std::uint32_t i = 0, count = field(archive, end + 10, 2); i < count; ++i) {
    if (archive.compare(entry, 4, "PK\x01\x02") != 0) throw std::runtime_error("no entry");
    set_field(archive, entry + 24, size);
    const std::size_t local = field(archive, entry + 42, 4);
    if (archive.compare(local, 4, "PK\x03\x04") != 0) throw std::runtime_error("no local header");
    set_field(archive, local + 22, size);
    entry += 46 + field(archive, entry + 28, 2) + field(archive, entry + 30, 2) +
             field(archive, entry + 32, 2);
  }
  return archive;
}

}  // namespace vantorix::testing
