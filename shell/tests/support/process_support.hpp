// Helpers for the companion tests: an event recorder and companion scripts.
#pragma once

#include <sys/types.h>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "platform/events.hpp"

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

// Writes an executable /bin/sh script.
void write_script(const std::filesystem::path& path, std::string_view body);

// Whether the process has ended (gone, or a zombie waiting for its parent).
bool process_gone(pid_t pid);

// Polls `done` until it holds; false after the timeout.
bool eventually(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace vantorix::testing
