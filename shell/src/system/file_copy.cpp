#include "system/file_copy.hpp"

#include <system_error>

#include "system/file_io.hpp"
#include "system/file_ops.hpp"

namespace vantorix::platform {

Status link_or_copy_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code linked;
  std::filesystem::create_hard_link(long_path(from), long_path(to), linked);
  if (!linked) return {};
  auto out = OutputFile::create(to, {.permissions = std::nullopt, .flush = true});
  if (!out) return fail(out.error());
  Status written;
  const auto read = read_file_pieces(from, [&](std::string_view piece) {
    written = out->write(piece);
    return written.has_value();
  });
  if (!read) return read;
  if (!written) return written;
  return out->close();
}

}  // namespace vantorix::platform
