/*
 * Runs the companion's life through one class that may reach into SidecarState. A start records
 * the process under a fresh launch number and hands its report channel to a watch on another
 * thread, which turns reports into state changes and events. The lifecycle lock orders starts,
 * stops and the watch's state changes, and the launch number tells a watch whether the recorded
 * companion is still its own. Slot locks are taken inside the lifecycle lock, never the other way
 * round.
 */
#include "sidecar/supervisor.hpp"

#include <nlohmann/json.hpp>

#include "webshell/async_runtime.hpp"
#include "system/utf8.hpp"
#include "sidecar/launch_request.hpp"
#include "sidecar/ready_line.hpp"

namespace vantorix {

class CompanionSupervisor {
 public:
  static Status start(const CompanionHost& host, const AppSettings& settings) {
    SidecarState& state = *host.state;
    std::uint64_t launch = 0;
    platform::ReportChannel reports;
    {
      // Held from the test to the recording, so two simultaneous starts cannot both find the slot
      // empty and launch twice.
      std::lock_guard lifecycle(state.lifecycle_mutex_);
      // has_child takes and releases the child lock itself; that mutex is not recursive, so it
      // must not be held here already.
      if (state.has_child()) return {};
      auto request = companion_launch_request(host, settings);
      if (!request) return fail(request.error());
      auto launched = platform::launch(*request);
      if (!launched) return fail(std::string(kCompanionLaunchFailed) + launched.error());
      // Counted only after a successful launch, so a failed start leaves an earlier companion as
      // the latest, and its end is still announced.
      launch = ++state.launches_;
      reports = launched->reports;
      // Empty: only holders of the lifecycle lock fill the slot, and it was empty above.
      std::lock_guard lock(state.child_mutex_);
      state.child_.emplace(launch, std::move(launched->child));
    }
    // The watch waits as long as its companion's output stays open, which descendants of an
    // ended companion can prolong: it must not take a thread from the pool for that.
    platform::spawn_blocking([host, launch, reports] { watch_companion(host, launch, reports); });
    return {};
  }

  static void stop(const CompanionHost& host) {
    SidecarState& state = *host.state;
    // Declared outside the locked block so that the process can be ended once both locks are
    // released.
    std::optional<SidecarState::RecordedChild> stopped;
    {
      std::lock_guard lifecycle(state.lifecycle_mutex_);
      {
        std::lock_guard lock(state.child_mutex_);
        stopped = std::exchange(state.child_, std::nullopt);
      }
      std::lock_guard lock(state.panel_url_mutex_);
      state.panel_url_.reset();
    }
    // Nothing waits for the process to be gone; a failure to end it changes nothing here.
    if (stopped) (void)stopped->process.kill();
  }

  static void watch(const CompanionHost& host, std::uint64_t launch,
                    platform::ReportChannel& reports) {
    // Terminated does not leave the loop: reports that arrive after it are still handled until the
    // channel closes.
    while (auto report = reports.receive()) {
      std::visit(
          [&](auto& item) {
            using Item = std::decay_t<decltype(item)>;
            if constexpr (std::is_same_v<Item, platform::StderrLine>)
              on_stderr(host, item.bytes);
            else if constexpr (std::is_same_v<Item, platform::StdoutLine>)
              on_stdout(host, launch, item.bytes);
            else if constexpr (std::is_same_v<Item, platform::Terminated>)
              on_end(host, launch, item.code);
            // ReportError: discarded. After a failed await the companion stays recorded
            // until stop_companion.
          },
          *report);
    }
  }

 private:
  static void on_stderr(const CompanionHost& host, std::string_view bytes) {
    std::string text = platform::decode_utf8_lossy(bytes);
    // Stored without the lifecycle lock or a launch check, so the last line from any companion
    // wins, even a replaced one.
    host.state->set_last_error(text);
    host.events->emit_droppable(kCompanionLogEvent, std::move(text));
  }

  static void on_stdout(const CompanionHost& host, std::uint64_t launch, std::string_view bytes) {
    std::string text = platform::decode_utf8_lossy(bytes);
    if (auto address = ready_address(text)) {
      SidecarState& state = *host.state;
      // Held through the check, the change and the event, so no stop can slip between them and
      // have its cleared address followed by a ready event for it.
      std::lock_guard lifecycle(state.lifecycle_mutex_);
      if (is_recorded(state, launch) && replace_panel_url(state, *address))
        host.events->emit_latest(kCompanionReadyEvent, std::move(*address));
    }
    // A ready line is logged too, whether or not its address was accepted.
    host.events->emit_droppable(kCompanionLogEvent, std::move(text));
  }

  static void on_end(const CompanionHost& host, std::uint64_t launch,
                     std::optional<std::int32_t> code) {
    SidecarState& state = *host.state;
    std::optional<SidecarState::RecordedChild> ended;  // released after the locks
    std::lock_guard lifecycle(state.lifecycle_mutex_);
    {
      std::lock_guard lock(state.child_mutex_);
      // After a stop the slot is empty, and after a restart it holds another number; in both cases
      // nothing is taken and the address below stays as it is.
      if (state.child_ && state.child_->launch == launch) ended = std::exchange(state.child_, {});
    }
    if (ended) {
      std::lock_guard lock(state.panel_url_mutex_);
      state.panel_url_.reset();
    }
    // Tests the counter, not the slot, so a companion emptied out by a stop still has its end
    // announced. If launch 1 ends after launch 2 was recorded, 2 differs from 1 and nothing is
    // sent.
    if (state.launches_ == launch)
      host.events->emit(kCompanionStoppedEvent,
                        code ? nlohmann::json(*code) : nlohmann::json(nullptr));
  }

  // Whether `address` differs from the recorded one, which it then replaces.
  static bool replace_panel_url(SidecarState& state, const std::string& address) {
    std::lock_guard lock(state.panel_url_mutex_);
    // An absent address equals no text, so the first ready line after a start or stop always
    // counts as a change.
    if (state.panel_url_ == address) return false;
    state.panel_url_ = address;
    return true;
  }

  // The answer holds only while the caller keeps the lifecycle lock, as on_stdout does.
  static bool is_recorded(SidecarState& state, std::uint64_t launch) {
    std::lock_guard lock(state.child_mutex_);
    return state.child_ && state.child_->launch == launch;
  }
};

Status start_companion(const CompanionHost& host, const AppSettings& settings) {
  return CompanionSupervisor::start(host, settings);
}

void stop_companion(const CompanionHost& host) {
  CompanionSupervisor::stop(host);
}

void watch_companion(CompanionHost host, std::uint64_t launch, platform::ReportChannel reports) {
  CompanionSupervisor::watch(host, launch, reports);
}

}  // namespace vantorix
