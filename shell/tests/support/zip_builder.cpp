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

}  // namespace vantorix::testing
