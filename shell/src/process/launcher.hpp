// Launcher for executables shipped beside the shell: starts a program with piped standard
// streams and reports its output line by line, then its end, on one channel.
//
// Both OSes behave alike:
// - The program starts with no arguments, the shell's working folder and the shell's
//   environment plus the given variables, and no console window on Windows.
// - Standard output and standard error are read to their end on threads of the launcher,
//   concurrently, so a program that fills one pipe while the other is idle never blocks;
//   the terminated report comes after every line of both streams.
// - The program cannot outlive the shell, even when the shell is killed: on Linux it gets
//   SIGKILL when the shell dies (parent-death signal), on Windows it runs in a job object
//   that kills it when the shell's last handle to the job closes.
// - On Linux the program leads a process group of its own, and kill ends the whole group.
//   The shell is a child subreaper: descendants orphaned in the group come back to it and
//   are awaited. A descendant that leaves the group (setsid, setpgid) is neither ended nor
//   awaited, and descendants are not ended when the shell itself is killed.
// - The pipes are inherited by the program only, never by other programs the shell starts,
//   and the program inherits no other descriptor of the shell's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "system/result.hpp"

namespace vantorix::platform {

// Text as the OS keeps it in paths and the environment (bytes on Linux, UTF-16 on Windows).
using NativeText = std::filesystem::path::string_type;

struct LaunchRequest {
  std::filesystem::path program;
  // Added to the shell's environment in this order; a later value replaces an earlier one
  // of the same name.
  std::vector<std::pair<std::string, NativeText>> environment;
};

// One line of output: its bytes, end-of-line byte included.
struct StdoutLine {
  std::string bytes;
};
struct StderrLine {
  std::string bytes;
};
// Reading a stream or awaiting the end failed; with the latter, no terminated report follows.
struct ReportError {
  std::string text;
};
// The exit code is absent when the system gives none (Linux: ended by a signal).
struct Terminated {
  std::optional<std::int32_t> code;
  std::optional<int> signal;
};
using ProcessReport = std::variant<StdoutLine, StderrLine, ReportError, Terminated>;

// The reports of one process, in order; closed after the last one. The launcher sends, one
// consumer receives. Copies share the same channel.
//
// Bounded: while 1,024 reports or 1 MiB of lines wait for the consumer, send waits too, so
// the launcher stops reading and the program's own writes wait once its pipes are full. The
// consumer sets the pace; nothing is dropped here.
class ReportChannel {
 public:
  ReportChannel();

  // Waits for the next report; nothing once the channel is closed and drained.
  std::optional<ProcessReport> receive();

  // Waits while the channel is full.
  void send(ProcessReport report);
  void close();

 private:
  struct Queue;
  std::shared_ptr<Queue> queue_;
};

// The longest line delivered whole; the launched program is not trusted to end its lines.
inline constexpr std::size_t kMaxLineBytes = 64 * 1024;

// Cuts a byte stream into lines: a line ends at the first line feed among the bytes not yet
// delivered or, when they hold none, at the first carriage return. The end-of-line byte
// stays in the line. What is left when the stream ends is the last line.
//
// A line longer than `max_line` bytes (its end-of-line byte included) is delivered cut to at
// most `max_line` bytes, without splitting a UTF-8 character, as soon as that many bytes
// are there; the rest of it, up to and including its end-of-line byte, is dropped. So the
// cutter never holds more than `max_line` bytes plus one pushed chunk.
class LineCutter {
 public:
  LineCutter() = default;
  explicit LineCutter(std::size_t max_line) : max_line_(max_line) {}

  // Adds bytes and returns the lines they complete.
  std::vector<std::string> push(std::string_view bytes);
  // The bytes left at the end of the stream, if any.
  std::optional<std::string> finish();

 private:
  std::string cut(std::string_view line) const;

  std::size_t max_line_ = kMaxLineBytes;
  std::string pending_;
  bool dropping_ = false;  // inside the rest of a line that was cut
};

// A handle to a launched process. Releasing it closes the shell's end of the process's
// standard input and never ends the process.
class ChildProcess {
 public:
  struct Impl;
  explicit ChildProcess(std::unique_ptr<Impl> impl);
  ChildProcess(ChildProcess&&) noexcept;
  ChildProcess& operator=(ChildProcess&&) noexcept;
  ~ChildProcess();

  // Ends the process at once: SIGKILL to it and its process group on Linux, TerminateProcess
  // with exit code 1 on Windows. A process (or group) that has already been awaited is left
  // alone.
  Status kill();

  std::uint32_t id() const;

 private:
  std::unique_ptr<Impl> impl_;
};

struct LaunchedProcess {
  ChildProcess child;
  ReportChannel reports;
};

// Starts the program; the error is the system's description ("... (os error N)").
Result<LaunchedProcess> launch(const LaunchRequest& request);

// Runs `start`, which starts a program the launcher does not watch, such that its orphans
// are not the shell's. For libraries that start programs through a double fork (the
// toolkit's link opener): as a subreaper the shell would hold every such orphan, unawaited,
// until it ends. On Linux the shell is no subreaper while `start` runs; elsewhere `start`
// just runs.
void without_adopting_orphans(const std::function<void()>& start);

}  // namespace vantorix::platform
