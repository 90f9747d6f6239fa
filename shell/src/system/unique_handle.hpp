// The one owning Windows HANDLE: closed when it goes out of scope, moved, never copied.
// Both of Windows' "no handle" values (null and INVALID_HANDLE_VALUE) count as empty.
#pragma once

#include <windows.h>

#include <utility>

namespace vantorix::platform {

class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) noexcept : handle_(handle) {}
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = other.release();
    }
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }

  HANDLE get() const noexcept { return handle_; }
  bool valid() const noexcept { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  explicit operator bool() const noexcept { return valid(); }

  // Gives the handle up without closing it.
  HANDLE release() noexcept { return std::exchange(handle_, nullptr); }
  // Closes the handle, if any, ignoring the outcome.
  void reset() noexcept {
    if (valid()) CloseHandle(handle_);
    handle_ = nullptr;
  }
  // Closes the handle and tells whether that succeeded (GetLastError holds the failure).
  [[nodiscard]] bool close() noexcept { return CloseHandle(release()) != 0; }

 private:
  HANDLE handle_ = nullptr;
};

}  // namespace vantorix::platform
