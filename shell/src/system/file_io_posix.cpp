/*
 * Reads a file piece by piece into a callback, lists the regular files below a folder and writes a
 * whole file, all on POSIX. Each descriptor sits in a UniqueFd, so an early return closes it too.
 * Reading and writing answer a failure with the system's text, while the listing reports none and
 * returns what it has.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "system/file_io.hpp"
#include "system/system_error.hpp"
#include "system/unique_fd.hpp"

namespace vantorix::platform {

Status read_file_pieces(const std::filesystem::path& path,
                        const std::function<bool(std::string_view piece)>& piece) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return fail(last_os_error_text());
  std::vector<char> buffer(kReadPieceSize);
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(last_os_error_text());
    // Zero bytes mean the end of the file, and a false from the callback stops early; both count
    // as success. The next read overwrites the buffer, so the callback must copy what it keeps.
    if (n == 0 || !piece({buffer.data(), static_cast<std::size_t>(n)})) return {};
  }
}

std::vector<std::filesystem::path> regular_files_below(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  std::filesystem::recursive_directory_iterator it(folder, error), end;
  // The iterator follows no link to a folder; a link itself is no regular file here.
  for (; !error && it != end; it.increment(error))
    if (it->is_regular_file(error) && !it->is_symlink(error))
      files.push_back(it->path().lexically_relative(folder));
  return files;
}

Status write_file(const std::filesystem::path& path, std::string_view bytes,
                  Durability durability) {
  UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!file) return fail(last_os_error_text());
  while (!bytes.empty()) {
    const ssize_t n = ::write(file.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(last_os_error_text());
    // A write may take fewer bytes than asked: after 4096 of 10000, the next round offers the
    // remaining 5904.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (durability == Durability::flushed && ::fsync(file.get()) != 0)
    return fail(last_os_error_text());
  // Closed explicitly because some file systems report a failed write only here.
  if (!file.close()) return fail(last_os_error_text());
  return {};
}

}  // namespace vantorix::platform
