/*
 * Gives a file a second name by hard link, and falls back to copying its bytes in pieces when
 * linking fails for whatever reason.
 */
#include "system/file_copy.hpp"

#include <fstream>
#include <system_error>
#include <vector>

#include "system/file_ops.hpp"

namespace vantorix::platform {

Status link_or_copy_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code linked;
  std::filesystem::create_hard_link(long_path(from), long_path(to), linked);
  if (!linked) return {};
  std::ifstream in(long_path(from), std::ios::binary);
  if (!in) return fail("cannot open " + from.string());
  auto out = OutputFile::create(to, {.permissions = std::nullopt, .flush = true});
  if (!out) return fail(out.error());
  std::vector<char> buffer(256 * 1024);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // The last read comes up short and ends the loop, but its bytes still count: 300 KiB is
    // written as 262144 and then 45056 bytes.
    if (auto written = out->write({buffer.data(), static_cast<std::size_t>(in.gcount())}); !written)
      return written;
  }
  // Reaching the end also sets the fail bit, so only bad() marks a real read error.
  if (in.bad()) return fail("cannot read " + from.string());
  return out->close();
}

}  // namespace vantorix::platform
