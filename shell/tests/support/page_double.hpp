// The page's end of the bridge, played by a test: a stand-in for the web view that records
// what the native side sends, and a main thread whose queued work the test runs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "webshell/bridge.hpp"

namespace vantorix::testing {

// Work posted to the main thread waits here until the test runs it. The queue outlives
// the test's main thread: work posted after it is gone (a companion's watch reporting the
// end of a companion stopped at the end of a test) waits in a queue nobody runs, as it
// would once the real event loop has ended.
class MainThread {
 public:
  platform::MainThreadPoster poster();
  // Runs queued work until `done` holds; false after the timeout.
  bool run_until(const std::function<bool()>& done,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Runs what is queued now, and what that queues, without waiting.
  void run_pending();
  // How much work is queued and not yet run.
  std::size_t waiting() const;
  // Whether work was posted from a thread other than the test's own.
  bool posted_from_another_thread() const;

 private:
  struct Queue {
    std::mutex mutex;
    std::condition_variable queued;
    std::deque<std::function<void()>> work;
    std::set<std::thread::id> posters;
  };
  const std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
  const std::thread::id own_ = std::this_thread::get_id();
};

class PageDouble final : public platform::BridgeHost {
 public:
  // The address of the top-level document.
  std::string url = "app://localhost/index.html";
  // What reached the page's receiver, in order.
  std::vector<nlohmann::ordered_json> received;

  std::string current_url() override { return url; }
  void evaluate(const std::string& script) override;
};

// A bridge as the window wires it, with the page played by the test.
class BridgeUnderTest {
 public:
  explicit BridgeUnderTest(std::set<std::string> permitted = {});
  ~BridgeUnderTest() { bridge->attach(nullptr); }

  // Says hello as the page does and returns the token that came back, or "".
  std::string hello();
  // Posts a call with the token of the last hello; nothing is run yet.
  void post(std::int64_t id, const std::string& cmd, const nlohmann::json& args);
  // Calls and waits for the answer: {kind, id, value|error}; null after a timeout.
  nlohmann::ordered_json call(const std::string& cmd,
                              const nlohmann::json& args = nlohmann::json::object());
  // The messages of one kind that reached the page.
  std::vector<nlohmann::ordered_json> received(const std::string& kind) const;

  MainThread main;
  PageDouble page;
  std::shared_ptr<platform::Bridge> bridge;
  std::string token;

 private:
  std::int64_t next_id_ = 1;
};

}  // namespace vantorix::testing
