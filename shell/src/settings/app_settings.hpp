// The persisted settings record and the shared state that holds the current one.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace vantorix {

struct AppSettings {
  // Native paths exactly as the user chose them; absent means "find it on the disk".
  std::optional<std::string> mods_dir;
  std::optional<std::string> zomboid_dir;
  // Kept in the file and reported; the shell makes no other use of it.
  std::optional<std::uint16_t> port;

  bool operator==(const AppSettings&) const = default;
};

// The current settings behind one lock, from start-up to the end of the process.
class SettingsState {
 public:
  explicit SettingsState(AppSettings initial) : settings_(std::move(initial)) {}

  // Runs `use` with the record while holding the lock; keep it short (no network, no
  // companion start).
  template <class Use>
  decltype(auto) with_lock(Use&& use) {
    std::lock_guard lock(mutex_);
    return std::forward<Use>(use)(settings_);
  }

  AppSettings copy() {
    return with_lock([](const AppSettings& settings) { return settings; });
  }

 private:
  std::mutex mutex_;
  AppSettings settings_;
};

}  // namespace vantorix
