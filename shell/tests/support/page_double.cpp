/*
 * Stands in for the main thread and the page when the bridge is tested. Posted work waits in a
 * locked queue until the test calls run_pending() or run_until(). Scripts meant for the page are
 * unwrapped to JSON and kept in `received`, where call() looks for its answer. hello() comes
 * first, since post() sends the token it stored.
 */
#include "support/page_double.hpp"

#include <gtest/gtest.h>

namespace vantorix::testing {

using nlohmann::json;
using nlohmann::ordered_json;

platform::MainThreadPoster MainThread::poster() {
  return [queue = queue_](std::function<void()> work) {
    {
      std::lock_guard lock(queue->mutex);
      queue->work.push_back(std::move(work));
      queue->posters.insert(std::this_thread::get_id());
    }
    queue->queued.notify_all();
  };
}

void MainThread::run_pending() {
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard lock(queue_->mutex);
      if (queue_->work.empty()) return;
      work = std::move(queue_->work.front());
      queue_->work.pop_front();
    }
    // Runs without the lock, so the work may itself post more; that is run in this same call.
    work();
  }
}

bool MainThread::run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    run_pending();
    if (done()) return true;
    std::unique_lock lock(queue_->mutex);
    // Sleeps only while the queue is empty. At the deadline the condition gets one last look, as
    // it may have come true without posted work.
    if (!queue_->queued.wait_until(lock, deadline, [this] { return !queue_->work.empty(); }))
      return done();
  }
}

std::size_t MainThread::waiting() const {
  std::lock_guard lock(queue_->mutex);
  return queue_->work.size();
}

bool MainThread::posted_from_another_thread() const {
  std::lock_guard lock(queue_->mutex);
  const auto& posters = queue_->posters;
  // A single poster counts when it is not the thread in own_; with two or more, at least one must
  // be another thread.
  return posters.size() > 1 || (posters.size() == 1 && !posters.contains(own_));
}

void PageDouble::evaluate(const std::string& script) {
  static constexpr std::string_view kPrefix = "window.__vantorix_receive(";
  static constexpr std::string_view kSuffix = ");";
  ASSERT_TRUE(script.starts_with(kPrefix) && script.ends_with(kSuffix)) << script;
  received.push_back(ordered_json::parse(
      script.substr(kPrefix.size(), script.size() - kPrefix.size() - kSuffix.size())));
}

BridgeUnderTest::BridgeUnderTest(std::set<std::string> permitted)
    : bridge(platform::Bridge::create(main.poster(), "app://localhost", std::move(permitted))) {
  bridge->attach(&page);
}

std::string BridgeUnderTest::hello() {
  // The count from before the message keeps an older token from passing for a new one; without a
  // new token the result is "".
  const std::size_t before = page.received.size();
  bridge->on_message(R"({"id":0,"cmd":"__hello","args":{},"token":""})");
  token = page.received.size() > before && page.received.back()["kind"] == "token"
              ? page.received.back()["token"].get<std::string>()
              : "";
  return token;
}

void BridgeUnderTest::post(std::int64_t id, const std::string& cmd, const json& args) {
  bridge->on_message(json{{"id", id}, {"cmd", cmd}, {"args", args}, {"token", token}}.dump());
}

ordered_json BridgeUnderTest::call(const std::string& cmd, const json& args) {
  const std::int64_t id = next_id_++;
  post(id, cmd, args);
  // Stays a null value when no message with this id arrives before run_until() gives up.
  ordered_json answer;
  main.run_until([&] {
    for (const auto& message : page.received) {
      if (message.contains("id") && message["id"] == id) {
        answer = message;
        return true;
      }
    }
    return false;
  });
  return answer;
}

std::vector<ordered_json> BridgeUnderTest::received(const std::string& kind) const {
  std::vector<ordered_json> found;
  for (const auto& message : page.received)
    if (message["kind"] == kind) found.push_back(message);
  return found;
}

}  // namespace vantorix::testing
