// The companion supervisor: launching the companion, watching its output, stopping it.
//
// Life of a companion: start_companion records it and starts its watch; the watch turns
// its output into events and sets the panel address from its ready line; its end, or
// stop_companion, empties the state again. Nothing is ever started again by itself.
//
// The companion's output is not trusted: its lines reach the watch cut at 64 KiB, at the
// pace the watch takes them (the launcher's channel is bounded), and companion-log events
// are dropped while the page is behind. companion-ready is sent only when the address
// changes, and while one waits for the page a newer address replaces it, so a flood of ready
// lines costs no more than one of other lines. companion-stopped is never dropped, and the
// page learns of the latest address before it.
//
// A companion replaced by a restart (stopped, and a successor launched) may still report
// lines and its end after the successor is recorded. Its watch then leaves the successor's
// `child` and `panel_url` alone, emits no companion-ready, and emits companion-stopped only
// while no successor has been launched, so the page never sees a stop after its successor's
// ready event. Its lines still reach companion-log (and last_error, for standard error).
#pragma once

#include <cstdint>
#include <string_view>

#include "process/launcher.hpp"
#include "settings/app_settings.hpp"
#include "sidecar/companion_host.hpp"

namespace vantorix {

inline constexpr std::string_view kCompanionLogEvent = "companion-log";
inline constexpr std::string_view kCompanionReadyEvent = "companion-ready";
inline constexpr std::string_view kCompanionStoppedEvent = "companion-stopped";

inline constexpr std::string_view kCompanionLaunchFailed = "no se pudo arrancar el companion: ";

// Launches the companion unless one is recorded (then succeeds at once), records it and
// starts its watch on the async runtime. Fails with "no se encuentra el companion: " or
// "no se pudo arrancar el companion: " + the system's text; the state is then unchanged.
// Never touches panel_url or last_error. Launches never overlap.
Status start_companion(const CompanionHost& host, const AppSettings& settings);

// Ends the recorded companion by force, if any, and empties `child` and `panel_url`.
// Emits nothing itself (the companion's watch reports its end) and never fails.
void stop_companion(const CompanionHost& host);

// The watch of one launched companion; start_companion runs it as a blocking task of the
// async runtime, on a thread of its own. Ends when the channel closes.
void watch_companion(CompanionHost host, std::uint64_t launch, platform::ReportChannel reports);

}  // namespace vantorix
