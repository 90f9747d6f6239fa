/*
 * Passes process reports between threads through a locked queue, and cuts a byte stream into
 * lines.
 */
#include "platform/launcher.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace vantorix::platform {

struct ReportChannel::Queue {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<ProcessReport> reports;
  bool closed = false;
};

// Not make_shared: see launcher_win.cpp.
ReportChannel::ReportChannel() : queue_(new Queue) {}

std::optional<ProcessReport> ReportChannel::receive() {
  std::unique_lock lock(queue_->mutex);
  // Reports queued before the close are still handed out; none is returned only when the queue is
  // both closed and empty.
  queue_->ready.wait(lock, [&] { return !queue_->reports.empty() || queue_->closed; });
  if (queue_->reports.empty()) return std::nullopt;
  ProcessReport report = std::move(queue_->reports.front());
  queue_->reports.pop_front();
  return report;
}

void ReportChannel::send(ProcessReport report) {
  {
    std::lock_guard lock(queue_->mutex);
    queue_->reports.push_back(std::move(report));
  }
  queue_->ready.notify_one();
}

void ReportChannel::close() {
  {
    std::lock_guard lock(queue_->mutex);
    queue_->closed = true;
  }
  // Every waiting receiver must wake to see the end, whereas one report serves one receiver.
  queue_->ready.notify_all();
}

std::vector<std::string> LineCutter::push(std::string_view bytes) {
  // What was pending holds no end-of-line byte, so only the new bytes need a look.
  std::size_t from = pending_.size();
  pending_.append(bytes);
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = pending_.find('\n', from);
    // A '\r' cuts only when no '\n' follows in the bytes held: "ab\r\ncd" gives "ab\r\n" and keeps
    // "cd", while "50%\r" is cut at once. Lines keep their end byte.
    if (end == std::string::npos) end = pending_.find('\r', from);
    if (end == std::string::npos) break;
    lines.emplace_back(pending_, start, end + 1 - start);
    start = from = end + 1;
  }
  pending_.erase(0, start);
  return lines;
}

std::optional<std::string> LineCutter::finish() {
  if (pending_.empty()) return std::nullopt;
  // The rest has no end byte; taking it empties the cutter, so a second call gives none.
  return std::exchange(pending_, {});
}

}  // namespace vantorix::platform
