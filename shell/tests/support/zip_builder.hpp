// ZIP archives built at test time with libzip's writer.
#pragma once

#include <zip.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vantorix::testing {

struct ZipEntry {
  std::string name;  // a name ending in "/" is a folder entry
  std::string content;
  // ZIP_CM_STORE keeps the bytes as they are, so a test can find and change them.
  zip_int32_t method = ZIP_CM_DEFLATE;
  bool encrypted = false;  // AES-256 with a password the unpacker does not know
  // Unix permissions in the external attributes; a type bit such as S_IFLNK marks a link.
  // A folder entry is always S_IFDIR | 0755.
  unsigned mode = 0644;
};

// Bytes that deflate cannot shrink, the same for the same seed: an archive of them is as
// large as its content.
std::string incompressible(std::size_t size, unsigned seed);

// The archive's bytes, entries in the given order.
std::string make_zip(const std::vector<ZipEntry>& entries);

// The archive with every entry announcing `size` as its unpacked size, in the central
// directory and in the local header alike: an archive that lies about what it unpacks to.
std::string with_announced_size(std::string archive, std::uint32_t size);

// The archive with every entry naming `method` as its compression method, in both places:
// a method the unpacker refuses, whether or not this build's libzip could write it.
std::string with_method(std::string archive, std::uint16_t method);

}  // namespace vantorix::testing
