#include "system/file_lock.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

#include "system/stoppable_wait.hpp"

namespace vantorix::platform {
namespace {

namespace fs = std::filesystem;

// How often a wait for another process's lock looks again: the bound on the time a stop
// takes to end it, at no cost worth counting.
constexpr auto kPollInterval = std::chrono::milliseconds(50);

// The files this process holds locks on. The system's lock alone would do on Linux and
// Windows; this one does not depend on how a system treats two locks of one process.
class InProcessLocks {
 public:
  // False when `stop` ended the wait.
  bool lock(const fs::path& key, const std::stop_token& stop) {
    std::unique_lock guard(mutex_);
    if (!released_.wait(guard, stop, [&] { return !held_.contains(key); })) return false;
    held_.insert(key);
    return true;
  }
  void unlock(const fs::path& key) {
    {
      const std::lock_guard guard(mutex_);
      held_.erase(key);
    }
    released_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any released_;
  std::set<fs::path> held_;
};

InProcessLocks& in_process_locks() {
  static InProcessLocks locks;
  return locks;
}

// One key for the spellings of one path that can be told apart without the file.
fs::path key_of(const fs::path& file) {
  std::error_code error;
  fs::path key = fs::weakly_canonical(fs::absolute(file, error), error);
  return error ? file.lexically_normal() : key;
}

}  // namespace

Result<FileLock> FileLock::acquire(const fs::path& file, std::stop_token stop) {
  fs::path key = key_of(file);
  if (!in_process_locks().lock(key, stop)) return fail(std::string(kLockWaitStopped));
  const auto unlock_on_failure = [&key](std::string text) {
    in_process_locks().unlock(key);
    return fail(std::move(text));
  };
  auto native = open_native(file);
  if (!native) return unlock_on_failure(native.error());
  // The system's lock is asked for without waiting, again and again, so that a stop is
  // seen however long another process holds it.
  for (;;) {
    const auto locked = try_lock_native(**native);
    if (!locked) return unlock_on_failure(locked.error());
    if (*locked) return FileLock(std::move(*native), std::move(key));
    if (!wait_unless_stopped(kPollInterval, stop))
      return unlock_on_failure(std::string(kLockWaitStopped));
  }
}

FileLock::FileLock(NativePtr native, fs::path key)
    : native_(std::move(native)), key_(std::move(key)) {}

FileLock::FileLock(FileLock&& other) noexcept = default;

FileLock::~FileLock() {
  if (!native_) return;  // moved from
  native_.reset();
  in_process_locks().unlock(key_);
}

}  // namespace vantorix::platform
