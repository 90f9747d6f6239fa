/*
 * Backs FileLock with flock: open_native yields a file not yet locked, try_lock_native asks for it
 * without blocking, and NativeRelease ends both stages, even when the lock was never obtained.
 */
#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "system/file_lock.hpp"
#include "system/system_error.hpp"
#include "system/unique_fd.hpp"

namespace vantorix::platform {

struct FileLock::Native {
  UniqueFd fd;
};

void FileLock::NativeRelease::operator()(Native* native) const {
  ::flock(native->fd.get(), LOCK_UN);
  delete native;  // closes the descriptor
}

Result<FileLock::NativePtr> FileLock::open_native(const std::filesystem::path& file) {
  UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
  if (!fd) return fail(last_os_error_text());
  return NativePtr(new Native{std::move(fd)});
}

Result<bool> FileLock::try_lock_native(Native& native) {
  int locked;
  do locked = ::flock(native.fd.get(), LOCK_EX | LOCK_NB);
  while (locked != 0 && errno == EINTR);
  if (locked == 0) return true;
  // Another open of the file holds the lock; acquire pauses on this answer and asks again.
  if (errno == EWOULDBLOCK) return false;
  return fail(last_os_error_text());
}

}  // namespace vantorix::platform
