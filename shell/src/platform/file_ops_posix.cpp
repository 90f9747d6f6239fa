/*
 * Wraps the POSIX file calls for folders and for an output file that owns its descriptor. Failures
 * come back as the system's text, except in remove_tree, which drops them, and in the two queries,
 * which answer false.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/file_ops.hpp"
#include "platform/system_error.hpp"

namespace vantorix::platform {
std::filesystem::path long_path(const std::filesystem::path& path) {
  return path;
}

Status create_folders(const std::filesystem::path& path) {
  std::error_code error;
  // A folder that already exists is no error.
  std::filesystem::create_directories(path, error);
  if (error) return fail(error_text(error));
  return {};
}

void remove_tree(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

bool path_exists(const std::filesystem::path& path) {
  struct stat info;
  // lstat does not follow links, so a dangling link counts as existing; is_folder below follows
  // them.
  return ::lstat(path.c_str(), &info) == 0;
}

bool is_folder(const std::filesystem::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

Status rename_folder(const std::filesystem::path& from, const std::filesystem::path& to) {
  // One atomic step within a file system; across two it fails and nothing is copied.
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(last_os_error_text());
  return {};
}

Result<OutputFile> OutputFile::create(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(last_os_error_text());
  return OutputFile(fd);
}

OutputFile::OutputFile(OutputFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

OutputFile::~OutputFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

Status OutputFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    // A write may take fewer bytes than asked, so the loop goes on with the rest; a signal before
    // the first byte only repeats the call.
    const ssize_t n = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(last_os_error_text());
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status OutputFile::close() {
  // The handle becomes -1 before the result is known, so the destructor does not close the
  // descriptor again even after a failure.
  if (::close(static_cast<int>(std::exchange(handle_, -1))) != 0)
    return fail(last_os_error_text());
  return {};
}

}  // namespace vantorix::platform
