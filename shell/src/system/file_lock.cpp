#include "system/file_lock.hpp"

#include <condition_variable>
#include <mutex>
#include <set>

namespace vantorix::platform {
namespace {

namespace fs = std::filesystem;

// The files this process holds locks on. The system's lock alone would do on Linux and
// Windows; this one does not depend on how a system treats two locks of one process.
class InProcessLocks {
 public:
  void lock(const fs::path& key) {
    std::unique_lock guard(mutex_);
    released_.wait(guard, [&] { return !held_.contains(key); });
    held_.insert(key);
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
  std::condition_variable released_;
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

Result<FileLock> FileLock::acquire(const fs::path& file) {
  fs::path key = key_of(file);
  in_process_locks().lock(key);
  auto native = lock_native(file);
  if (!native) {
    in_process_locks().unlock(key);
    return fail(native.error());
  }
  return FileLock(std::move(*native), std::move(key));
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
