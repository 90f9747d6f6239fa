// Long pieces of work that the page follows and may stop (the mod's installation, the
// shell's update): their progress reaches the page as one event, a cancel reaches the runs
// under way.
#pragma once

#include <list>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>
#include <utility>

#include "system/work_progress.hpp"
#include "webshell/events.hpp"

namespace vantorix::app {

// {"phase", "received", "total", "retry"}: the phase's name, what has been done (bytes or
// files), the total or null, and while a download waits to try again {"attempt", "of"},
// else null.
nlohmann::json progress_json(const platform::WorkProgress& progress);

// Sends reports to the page as `event`: the first of each phase and of each retry at once
// (never dropped), the others at most ten a second (dropped while deliveries are backed up).
std::function<void(const platform::WorkProgress&)> progress_events(
    std::shared_ptr<platform::EventSink> events, std::string event);

class FollowedWork {
 public:
  explicit FollowedWork(std::string event) : event_(std::move(event)) {}

  // Runs `work` with a control that reports to the page and that cancel() stops.
  template <class Work>
  auto run(const std::shared_ptr<platform::EventSink>& events, Work&& work) {
    const auto mine = start();
    const platform::WorkControl control{progress_events(events, event_), mine->get_token()};
    auto result = std::forward<Work>(work)(control);
    finish(mine);
    return result;
  }

  // Asks every run under way to stop; nothing happens when none runs.
  void cancel();

 private:
  using Runs = std::list<std::stop_source>;
  Runs::iterator start();
  void finish(Runs::iterator run);

  const std::string event_;
  std::mutex mutex_;
  Runs running_;
};

}  // namespace vantorix::app
