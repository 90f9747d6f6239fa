// Long pieces of work that the page follows and may stop (the mod's installation, the
// shell's update): their progress reaches the page as one event, a cancel reaches every run
// that has been asked for.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "system/work_progress.hpp"
#include "webshell/events.hpp"

namespace vantorix::app {

// {"phase", "received", "total", "retry", "waiting", "changes_only"}: the phase's name, what
// has been done (bytes or files), the total or null, while a download waits to try again
// {"attempt", "of"} (else null), whether the installation waits for a held folder, and
// whether the download fetches only what changed.
nlohmann::json progress_json(const platform::WorkProgress& progress);

// Sends reports to the page as `event`: the first of each phase and of each retry at once
// (never dropped), the others at most ten a second (dropped while deliveries are backed up).
std::function<void(const platform::WorkProgress&)> progress_events(
    std::shared_ptr<platform::EventSink> events, std::string event);

class FollowedWork {
 public:
  explicit FollowedWork(std::string event) : event_(std::move(event)) {}

  // One run of the work, counted from the moment it is asked for: a cancel reaches it
  // whether it has begun or still waits for a thread. Copies share the run.
  class Run {
   public:
    // Runs `work` with a control that reports to the page and that a cancel stops.
    template <class Work>
    auto operator()(const std::shared_ptr<platform::EventSink>& events, Work&& work) const {
      const platform::WorkControl control{progress_events(events, event_), stop_->get_token()};
      return std::forward<Work>(work)(control);
    }

   private:
    friend FollowedWork;
    Run(std::string event, std::shared_ptr<std::stop_source> stop)
        : event_(std::move(event)), stop_(std::move(stop)) {}
    std::string event_;
    std::shared_ptr<std::stop_source> stop_;
  };

  // Call it when the work is asked for, before it is handed to a thread.
  Run enlist();
  // Asks every run that has been asked for and has not ended to stop; nothing happens when
  // there is none.
  void cancel();

 private:
  const std::string event_;
  std::mutex mutex_;
  // A run has ended when the last copy of it is gone.
  std::vector<std::weak_ptr<std::stop_source>> runs_;
};

}  // namespace vantorix::app
