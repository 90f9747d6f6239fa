#include <windows.h>

#include "system/file_lock.hpp"
#include "system/file_ops.hpp"
#include "system/system_error.hpp"
#include "system/unique_handle.hpp"

namespace vantorix::platform {

struct FileLock::Native {
  UniqueHandle file;
};

void FileLock::NativeRelease::operator()(Native* native) const {
  OVERLAPPED whole{};
  UnlockFileEx(native->file.get(), 0, MAXDWORD, MAXDWORD, &whole);
  delete native;  // closes the handle
}

Result<FileLock::NativePtr> FileLock::open_native(const std::filesystem::path& file) {
  // Hidden where it is created, as a dot file is elsewhere; shared, so that every holder
  // can open it and ask for the lock.
  UniqueHandle handle(CreateFileW(long_path(file).c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN, nullptr));
  if (!handle) return fail(last_os_error_text());
  return NativePtr(new Native{std::move(handle)});
}

Result<bool> FileLock::try_lock_native(Native& native) {
  OVERLAPPED whole{};
  if (LockFileEx(native.file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                 MAXDWORD, MAXDWORD, &whole))
    return true;
  if (GetLastError() == ERROR_LOCK_VIOLATION) return false;
  return fail(last_os_error_text());
}

}  // namespace vantorix::platform
