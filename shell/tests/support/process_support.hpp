// Helpers for the companion tests: an event recorder, the test companion and processes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "webshell/events.hpp"
#include "process/launcher.hpp"

namespace vantorix::testing {

struct RecordedEvent {
  std::string name;
  nlohmann::json payload;
};

// The companion-log payloads joined: the companion's output as the page received it.
std::string log_text(const std::vector<RecordedEvent>& events);

class RecordingSink : public platform::EventSink {
 public:
  void emit(std::string_view event, nlohmann::json payload) override;

  std::vector<RecordedEvent> events() const;
  // The payloads of one event, in order.
  std::vector<nlohmann::json> payloads(std::string_view event) const;
  std::string log_text() const { return testing::log_text(events()); }

  // Waits until `done` holds for the events so far; false after the timeout.
  bool wait_until(const std::function<bool(const std::vector<RecordedEvent>&)>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  bool wait_for_count(std::string_view event, std::size_t count) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<RecordedEvent> events_;
};

#ifndef _WIN32
// Writes an executable /bin/sh script.
void write_script(const std::filesystem::path& path, std::string_view body);
#endif

// Puts the test companion (support/test_companion.cpp, which lists its steps) into `folder`
// as `program` (".exe" appended on Windows) with these steps; a later call replaces the
// steps only. Gives the program's path.
std::filesystem::path install_test_companion(const std::filesystem::path& folder,
                                             std::string_view program,
                                             const std::vector<std::string>& steps);

// The shell's variables (VTX_, not the test run's own VTX_TEST_) in an environment that the
// test companion's "env:" step wrote, in their order.
std::vector<std::string> companion_variables(const std::filesystem::path& env_dump);

// What companion-stopped carries for a companion ended by force: no exit code on Linux (a
// signal ended it), exit code 1 on Windows (the launcher's TerminateProcess).
nlohmann::json killed_exit_payload();

// Reads a launched program's reports to their end: its exit code (none when the system
// gives none) and its output, both streams as they arrived.
struct ProgramEnd {
  std::optional<std::int32_t> code;
  std::string output;
};
ProgramEnd wait_for_end(platform::ReportChannel reports);

// Whether the process has ended (gone, or a zombie waiting for its parent).
bool process_gone(std::uint32_t pid);

// Polls `done` until it holds; false after the timeout.
bool eventually(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace vantorix::testing
