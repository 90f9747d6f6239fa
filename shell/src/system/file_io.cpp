/*
 * Collects a file's pieces into one string; after a failed read the partial bytes are dropped and
 * only the error is returned.
 */
#include "system/file_io.hpp"

namespace vantorix::platform {

Result<std::string> read_file(const std::filesystem::path& path) {
  std::string bytes;
  const auto read = read_file_pieces(path, [&bytes](std::string_view piece) {
    bytes += piece;
    return true;
  });
  if (!read) return fail(read.error());
  return bytes;
}

}  // namespace vantorix::platform
