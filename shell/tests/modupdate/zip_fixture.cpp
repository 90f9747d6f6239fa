/*
 * Has libzip write the entries to an archive in a temporary folder and returns the file's bytes;
 * libzip failures end in an exception.
 */
#include "zip_fixture.hpp"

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
    zip_int64_t index = 0;
    if (entry.name.ends_with('/')) {
      index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // The final 0 leaves the buffer with the caller: libzip reads entry.content only in
      // zip_close(), so the entries must live until then.
      zip_source_t* source =
          zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
      index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
      // A successful zip_file_add() takes over the source; after a failure it is still ours to
      // free.
      if (index < 0) zip_source_free(source);
    }
    if (index < 0) throw std::runtime_error(zip_strerror(archive));
    if (zip_set_file_compression(archive, index, entry.method, 0) != 0 ||
        (entry.encrypted &&
         zip_file_set_encryption(archive, index, ZIP_EM_AES_256, "not-known") != 0))
      throw std::runtime_error(zip_strerror(archive));
  }
  if (zip_close(archive) != 0) throw std::runtime_error(zip_strerror(archive));
  return read_test_file(folder / "fixture.zip");
}

}  // namespace vantorix::testing
