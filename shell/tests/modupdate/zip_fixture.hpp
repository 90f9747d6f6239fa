// ZIP archives built at test time with libzip's writer.
#pragma once

#include <zip.h>

#include <string>
#include <vector>

namespace vantorix::testing {

struct ZipEntry {
  std::string name;  // a name ending in "/" is a folder entry
  std::string content;
  zip_int32_t method = ZIP_CM_DEFLATE;
  bool encrypted = false;  // AES-256 with a password the installer does not know
};

// The archive's bytes, entries in the given order.
std::string make_zip(const std::vector<ZipEntry>& entries);

}  // namespace vantorix::testing
