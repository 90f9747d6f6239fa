#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "system/file_io.hpp"
#include "system/system_error.hpp"
#include "system/unique_fd.hpp"

namespace vantorix::platform {

Result<std::string> read_file(const std::filesystem::path& path) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return fail(last_os_error_text());
  std::string bytes;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(last_os_error_text());
    if (n == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

Status write_file(const std::filesystem::path& path, std::string_view bytes,
                  Durability durability) {
  UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!file) return fail(last_os_error_text());
  while (!bytes.empty()) {
    const ssize_t n = ::write(file.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(last_os_error_text());
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (durability == Durability::flushed && ::fsync(file.get()) != 0)
    return fail(last_os_error_text());
  if (!file.close()) return fail(last_os_error_text());
  return {};
}

}  // namespace vantorix::platform
