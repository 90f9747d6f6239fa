#include "process/launcher.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace vantorix::platform {

namespace {

constexpr std::size_t kMaxQueuedReports = 1024;
constexpr std::size_t kMaxQueuedBytes = 1024 * 1024;
constexpr std::size_t npos = std::string_view::npos;

std::size_t bytes_of(const ProcessReport& report) {
  if (auto* line = std::get_if<StdoutLine>(&report)) return line->bytes.size();
  if (auto* line = std::get_if<StderrLine>(&report)) return line->bytes.size();
  return 0;
}

// The end of the line that starts at `from`: the first line feed, else the first carriage
// return.
std::size_t line_end(std::string_view bytes, std::size_t from) {
  const std::size_t end = bytes.find('\n', from);
  return end != npos ? end : bytes.find('\r', from);
}

}  // namespace

struct ReportChannel::Queue {
  std::mutex mutex;
  std::condition_variable ready;
  std::condition_variable room;
  std::deque<ProcessReport> reports;
  std::size_t bytes = 0;
  bool closed = false;
};

// Not make_shared: see launcher_win.cpp.
ReportChannel::ReportChannel() : queue_(new Queue) {}

std::optional<ProcessReport> ReportChannel::receive() {
  std::unique_lock lock(queue_->mutex);
  queue_->ready.wait(lock, [&] { return !queue_->reports.empty() || queue_->closed; });
  if (queue_->reports.empty()) return std::nullopt;
  ProcessReport report = std::move(queue_->reports.front());
  queue_->reports.pop_front();
  queue_->bytes -= bytes_of(report);
  lock.unlock();
  queue_->room.notify_all();
  return report;
}

void ReportChannel::send(ProcessReport report) {
  {
    std::unique_lock lock(queue_->mutex);
    // An empty queue takes any report, however long its line.
    queue_->room.wait(lock, [&] {
      return queue_->reports.empty() ||
             (queue_->reports.size() < kMaxQueuedReports && queue_->bytes < kMaxQueuedBytes);
    });
    queue_->bytes += bytes_of(report);
    queue_->reports.push_back(std::move(report));
  }
  queue_->ready.notify_one();
}

void ReportChannel::close() {
  {
    std::lock_guard lock(queue_->mutex);
    queue_->closed = true;
  }
  queue_->ready.notify_all();
}

std::vector<std::string> LineCutter::push(std::string_view bytes) {
  std::vector<std::string> lines;
  if (dropping_) {
    const std::size_t end = line_end(bytes, 0);
    if (end == npos) return lines;
    bytes.remove_prefix(end + 1);
    dropping_ = false;
  }
  // What was pending holds no end-of-line byte, so only the new bytes need a look.
  std::size_t from = pending_.size();
  pending_.append(bytes);
  std::size_t start = 0;
  for (std::size_t end; (end = line_end(pending_, from)) != npos; start = from = end + 1) {
    const std::string_view line(pending_.data() + start, end + 1 - start);
    lines.push_back(line.size() > max_line_ ? cut(line) : std::string(line));
  }
  pending_.erase(0, start);
  if (pending_.size() > max_line_) {
    lines.push_back(cut(pending_));
    pending_.clear();
    dropping_ = true;
  }
  return lines;
}

std::optional<std::string> LineCutter::finish() {
  if (pending_.empty()) return std::nullopt;
  return std::exchange(pending_, {});
}

std::string LineCutter::cut(std::string_view line) const {
  // The byte at `end` is the first one left out. When it continues a UTF-8 character (a
  // character's first byte is followed by at most three), the cut moves back to that first
  // byte; bytes that are not UTF-8 there are cut where the limit falls.
  auto continues = [&](std::size_t at) {
    return (static_cast<unsigned char>(line[at]) & 0xC0) == 0x80;
  };
  std::size_t end = max_line_;
  for (int back = 0; back < 3 && end > 0 && continues(end); ++back) --end;
  if (continues(end)) end = max_line_;
  return std::string(line.substr(0, end));
}

}  // namespace vantorix::platform
