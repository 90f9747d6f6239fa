// The companion supervisor's state: the panel address, the last diagnostic text and the
// running companion, each slot behind its own lock. One per process, from start-up on.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "process/launcher.hpp"

namespace vantorix {

class SidecarState {
 public:
  // The address query behind `companion_url`: the panel address from the latest ready line
  // of the running companion; nothing before it, after a stop and after the companion ended.
  std::optional<std::string> panel_url() const;

  // The latest diagnostic: a launch failure stored by the shell at start-up, or the latest
  // standard-error line of a companion.
  std::optional<std::string> last_error() const;
  void set_last_error(std::string text);

  // Whether a companion is recorded (launched, and neither stopped nor ended).
  bool has_child() const;

 private:
  friend class CompanionSupervisor;

  struct RecordedChild {
    std::uint64_t launch;  // which launch it came from, so a replaced companion's watch
                           // can tell that the slot is no longer its own
    platform::ChildProcess process;
  };

  mutable std::mutex panel_url_mutex_;
  std::optional<std::string> panel_url_;
  mutable std::mutex last_error_mutex_;
  std::optional<std::string> last_error_;
  mutable std::mutex child_mutex_;
  std::optional<RecordedChild> child_;

  // Serialises what changes which companion is current: a launch (test, launch, record), a
  // stop, and a watch acting on its companion's ready line or end. Slot locks are taken
  // inside it one at a time; the process is never ended while it is held.
  std::mutex lifecycle_mutex_;
  std::uint64_t launches_ = 0;  // the number of the latest recorded launch
};

}  // namespace vantorix
