// An exclusive lock through a lock file, so that work on one folder runs one after the
// other: across threads of this process and across processes.
#pragma once

#include <filesystem>
#include <memory>
#include <stop_token>
#include <string_view>

#include "system/result.hpp"

namespace vantorix::platform {

inline constexpr std::string_view kLockWaitStopped = "the wait for the lock was stopped";

class FileLock {
 public:
  // Waits until no other FileLock on `file` is held, in this process (a lock per path) or
  // in another one (flock on POSIX, LockFileEx on Windows), then holds it until destroyed.
  // The file is created when missing and never removed: a removal could let two holders
  // lock two different files of one name. Fails with the system's text when the file
  // cannot be created or locked, and with kLockWaitStopped when `stop` ends the wait (within
  // a tenth of a second).
  static Result<FileLock> acquire(const std::filesystem::path& file, std::stop_token stop = {});

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&&) = delete;
  ~FileLock();

 private:
  struct Native;  // the system's open and locked file
  struct NativeRelease {
    void operator()(Native* native) const;  // unlocks and closes
  };
  using NativePtr = std::unique_ptr<Native, NativeRelease>;
  // Opens the lock file, creating it when missing; locks nothing yet.
  static Result<NativePtr> open_native(const std::filesystem::path& file);
  // Takes the system's lock without waiting: false while another holder has it.
  static Result<bool> try_lock_native(Native& native);

  FileLock(NativePtr native, std::filesystem::path key);
  NativePtr native_;
  std::filesystem::path key_;  // the path's form in this process's lock table
};

}  // namespace vantorix::platform
