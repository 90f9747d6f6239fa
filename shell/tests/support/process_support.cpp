/*
 * Supports the companion tests by keeping the events a sink is sent, setting up the companion
 * program and finding out when processes end. Emitted events go into one list under a mutex;
 * readers get copies of it, and waiters sleep on a condition variable that each new event signals.
 * A companion is installed together with its list of steps, and a launched program's reports can
 * then be drained into an exit code and text. How an ended process is recognised depends on the
 * system, and a polling loop covers conditions that nothing signals.
 */
#include "support/process_support.hpp"

#include <fstream>
#include <thread>

#ifdef _WIN32
#include <windows.h>

#include "system/unique_handle.hpp"
#endif

#include "process/executable_path.hpp"
#include "support/temp_dir.hpp"

namespace vantorix::testing {

void RecordingSink::emit(std::string_view event, nlohmann::json payload) {
  {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), std::move(payload)});
  }
  // Notified after the lock is released, so a woken waiter can take the mutex at once. All waiters
  // wake, since each may wait for a different condition.
  changed_.notify_all();
}

std::vector<RecordedEvent> RecordingSink::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<nlohmann::json> RecordingSink::payloads(std::string_view event) const {
  std::vector<nlohmann::json> found;
  for (const RecordedEvent& recorded : events())
    if (recorded.name == event) found.push_back(recorded.payload);
  return found;
}

std::string log_text(const std::vector<RecordedEvent>& events) {
  std::string text;
  for (const RecordedEvent& event : events)
    if (event.name == "companion-log") text += event.payload.get<std::string>();
  return text;
}

bool RecordingSink::wait_until(const std::function<bool(const std::vector<RecordedEvent>&)>& done,
                               std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The condition is tested before the first sleep, so events emitted earlier count. It runs with
  // the mutex held and must use the list it is given: calling events() or payloads() from it would
  // lock the same mutex again.
  return changed_.wait_for(lock, timeout, [&] { return done(events_); });
}

bool RecordingSink::wait_for_count(std::string_view event, std::size_t count) const {
  return wait_until([&](const std::vector<RecordedEvent>& events) {
    std::size_t seen = 0;
    // A match adds 1, anything else 0.
    for (const RecordedEvent& recorded : events) seen += recorded.name == event;
    return seen >= count;
  });
}

std::filesystem::path install_test_companion(const std::filesystem::path& folder,
                                             std::string_view program,
                                             const std::vector<std::string>& steps) {
  namespace fs = std::filesystem;
  const fs::path installed =
      folder / (std::string(program) + std::string(platform::kExecutableSuffix));
  // Without an overwrite option copy_file fails on an existing target, so a repeated call has to
  // skip the copy to reach the new steps.
  if (!fs::exists(installed)) {
    fs::create_directories(folder);
    fs::copy_file(VTX_TEST_COMPANION, installed);
  }
  std::string listed;
  for (const std::string& step : steps) listed += step + "\n";
  write_test_file(folder / "companion-steps", listed);
  return installed;
}

std::vector<std::string> companion_variables(const std::filesystem::path& env_dump) {
  std::vector<std::string> found;
  std::ifstream in(env_dump);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VTX_") && !line.starts_with("VTX_TEST_")) found.push_back(line);
  return found;
}

ProgramEnd wait_for_end(platform::ReportChannel reports) {
  ProgramEnd end;
  // Each report holds one alternative, so one branch at most applies per round; the code stays
  // empty unless a Terminated report carries one.
  while (auto report = reports.receive()) {
    if (auto* line = std::get_if<platform::StdoutLine>(&*report)) end.output += line->bytes;
    if (auto* line = std::get_if<platform::StderrLine>(&*report)) end.output += line->bytes;
    if (auto* failure = std::get_if<platform::ReportError>(&*report)) end.output += failure->text;
    if (auto* terminated = std::get_if<platform::Terminated>(&*report)) end.code = terminated->code;
  }
  return end;
}

#ifdef _WIN32
nlohmann::json killed_exit_payload() { return 1; }

bool process_gone(std::uint32_t pid) {
  const platform::UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
  // A timeout of 0 only asks for the state: a process handle is signalled once its process has
  // ended.
  return !process || WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0;
}
#else
nlohmann::json killed_exit_payload() { return nullptr; }

void write_script(const std::filesystem::path& path, std::string_view body) {
  write_test_file(path, "#!/bin/sh\n" + std::string(body));
  std::filesystem::permissions(path, std::filesystem::perms::owner_all |
                                         std::filesystem::perms::group_read |
                                         std::filesystem::perms::others_read);
}

bool process_gone(std::uint32_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  // "pid (name) S ...": the state follows the last parenthesis.
  const auto name_end = line.rfind(')');
  // In "42 (a) b) Z 1" the last parenthesis is at index 8, so the state is at index 10; the name
  // itself may hold parentheses.
  return name_end != std::string::npos && name_end + 2 < line.size() && line[name_end + 2] == 'Z';
}
#endif

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    // Checked after the condition, which is therefore tried at least once even with a timeout of
    // zero.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace vantorix::testing
