/*
 * Turns progress reports into page events and tracks the runs that a cancel can stop. Each
 * enlisted run carries a stop source, whose token goes into the control its work receives; cancel
 * signals the sources still alive. The mutex guards only the list of runs.
 */
#include "lib/followed_work.hpp"

#include <chrono>
#include <optional>

namespace vantorix::app {

nlohmann::json progress_json(const platform::WorkProgress& progress) {
  return {
      {"phase", platform::phase_name(progress.phase)},
      {"received", progress.done},
      {"total", progress.total ? nlohmann::json(*progress.total) : nlohmann::json(nullptr)},
      {"retry", progress.retry > 0
                    ? nlohmann::json{{"attempt", progress.retry}, {"of", progress.retries}}
                    : nlohmann::json(nullptr)},
      {"waiting", progress.waiting},
      {"changes_only", progress.changes_only},
  };
}

namespace {

// Reports within a phase are sent at most this often.
constexpr auto kReportInterval = std::chrono::milliseconds(100);

}  // namespace

std::function<void(const platform::WorkProgress&)> progress_events(
    std::shared_ptr<platform::EventSink> events, std::string event) {
  struct Last {
    std::optional<platform::WorkPhase> phase;
    int retry = 0;
    bool waiting = false;
    std::chrono::steady_clock::time_point sent;
  };
  // Reports come one at a time (WorkControl), so the last one sent needs no lock.
  auto last = std::make_shared<Last>();
  return [events = std::move(events), event = std::move(event),
          last](const platform::WorkProgress& progress) {
    const auto now = std::chrono::steady_clock::now();
    // The phase starts empty, so the first report is always a milestone.
    const bool milestone = last->phase != progress.phase || last->retry != progress.retry ||
                           last->waiting != progress.waiting;
    // A skipped report leaves the time sent unchanged: after one sent at 0 ms, one at 60 is
    // skipped and one at 110 goes out.
    if (!milestone && now - last->sent < kReportInterval) return;
    *last = {progress.phase, progress.retry, progress.waiting, now};
    if (milestone) {
      events->emit(event, progress_json(progress));
    } else {
      events->emit_droppable(event, progress_json(progress));
    }
  };
}

FollowedWork::Run FollowedWork::enlist() {
  auto stop = std::make_shared<std::stop_source>();
  const std::lock_guard lock(mutex_);
  // Pruned here, so ended runs do not pile up.
  std::erase_if(runs_, [](const auto& run) { return run.expired(); });
  runs_.push_back(stop);
  return Run(event_, std::move(stop));
}

void FollowedWork::cancel() {
  const std::lock_guard lock(mutex_);
  // Stop callbacks run inside request_stop with the mutex held, so they must not call enlist or
  // cancel.
  for (const auto& run : runs_)
    if (const auto stop = run.lock()) stop->request_stop();
}

}  // namespace vantorix::app
