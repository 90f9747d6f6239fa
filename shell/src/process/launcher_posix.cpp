#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

#include "process/launcher.hpp"
#include "system/system_error.hpp"
#include "system/unique_fd.hpp"

extern char** environ;

namespace vantorix::platform {
namespace {

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// Close-on-exec, so only the child that dup2s an end onto 0, 1 or 2 keeps it. Both ends are
// moved above the standard descriptors (a shell started with some of them closed gets them
// from pipe2), so the child's dup2 onto 0, 1 and 2 cannot clobber an end it still needs.
Result<Pipe> make_pipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return fail(last_os_error_text());
  Pipe pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
  for (UniqueFd* end : {&pipe.read, &pipe.write}) {
    if (end->get() > 2) continue;
    const int moved = fcntl(end->get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return fail(last_os_error_text());
    *end = UniqueFd(moved);
  }
  return pipe;
}

// What the child needs between fork and exec, prepared beforehand: from fork on, the child
// of a threaded process may only make async-signal-safe calls.
struct ChildSetup {
  const char* program;
  char* const* argv;
  char* const* envp;
  std::array<int, 3> standard;  // the child's ends for its stdin, stdout and stderr
  int exec_report;              // gets errno when the child cannot exec
  pid_t parent;
};

[[noreturn]] void fail_child(int exec_report) {
  const int error = errno;
  [[maybe_unused]] auto written = write(exec_report, &error, sizeof error);
  _exit(127);
}

[[noreturn]] void run_child(const ChildSetup& setup) {
  // SIGKILL when the shell dies; a shell that died before this call is seen by getppid.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail_child(setup.exec_report);
  if (getppid() != setup.parent) _exit(127);
  // The program leads a group of its own, which its descendants join unless they leave it:
  // kill ends them all.
  if (setpgid(0, 0) != 0) fail_child(setup.exec_report);
  for (int target = 0; target < 3; ++target)
    if (dup2(setup.standard[target], target) < 0) fail_child(setup.exec_report);
  // Only the standard streams reach the program: descriptors that libraries opened without
  // close-on-exec (WebKit's two of /dev/urandom, among others) close at exec. The exec report
  // still closes only at exec. Kernels before 5.11 refuse the flag and the program gets them.
  close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  // A new program starts with no blocked signals and SIGPIPE at its default, whatever the
  // forking thread had.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &default_action, nullptr);
  execve(setup.program, setup.argv, setup.envp);
  fail_child(setup.exec_report);
}

// The child's start when it runs in the shell's memory (below): a handler of the shell's
// would run there too, so every caught signal goes back to its default first; run_child
// then lets signals in.
int child_in_shared_memory(void* setup) {
  for (int number = 1; number < NSIG; ++number) {
    struct sigaction action {};
    if (sigaction(number, nullptr, &action) != 0 || action.sa_handler == SIG_IGN ||
        action.sa_handler == SIG_DFL)
      continue;
    action = {};
    action.sa_handler = SIG_DFL;
    sigaction(number, &action, nullptr);
  }
  run_child(*static_cast<const ChildSetup*>(setup));
}

// Forks on a thread that lives as long as the process: the parent-death signal fires when
// the thread that forked ends, not the process. The process's first thread is such a thread
// and forks itself; callers on other threads, which may end at any time, hand the fork to a
// thread of the spawner's own (a hand-over costs two thread switches, which on a busy
// machine take milliseconds: the shell launches its companion while the web view starts).
//
// The child shares the shell's memory until it execs, on a stack of its own, while the
// forking thread waits (CLONE_VM | CLONE_VFORK, as posix_spawn does): a fork would copy the
// page tables of a process that holds a web view, and every page the shell wrote afterwards
// would fault once more. The child makes system calls only, and signals stay blocked in the
// forking thread until it has set its handlers back.
class Spawner {
 public:
  static Spawner& instance() {
    // Never destroyed: its thread must outlive every caller, static destructors included.
    static Spawner* spawner = new Spawner;
    return *spawner;
  }

  Result<pid_t> fork_child(const ChildSetup& setup) {
    if (gettid() == getpid()) return clone_child(setup);
    std::call_once(thread_started_, [this] { start_thread(); });
    Result<pid_t> result = fail("fork did not run");
    std::packaged_task<void()> job([&] { result = clone_child(setup); });
    auto done = job.get_future();
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
    done.wait();
    return result;
  }

 private:
  Spawner() {
    // Orphaned descendants of launched programs come to the shell rather than to init, so
    // those still in their program's group are awaited with it (await_group).
    prctl(PR_SET_CHILD_SUBREAPER, 1);
  }

  Result<pid_t> clone_child(const ChildSetup& setup) {
    std::lock_guard lock(stack_mutex_);
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = clone(child_in_shared_memory, child_stack_.data() + child_stack_.size(),
                            CLONE_VM | CLONE_VFORK | SIGCHLD, const_cast<ChildSetup*>(&setup));
    const int error = errno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0) return fail(os_error_text(error));
    return pid;
  }

  void start_thread() {
    std::thread([this] {
      for (;;) {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return !jobs_.empty(); });
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
      }
    }).detach();
  }

  std::once_flag thread_started_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::packaged_task<void()>> jobs_;
  // The child's stack until it execs: one child at a time, whichever thread forks it.
  std::mutex stack_mutex_;
  alignas(16) std::array<char, 64 * 1024> child_stack_{};
};

// The shell's environment with the request's variables set in order, as NAME=value.
std::vector<std::string> environment_entries(const LaunchRequest& request) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
  for (const auto& [name, value] : request.environment) {
    const std::string prefix = name + "=";
    std::string entry = prefix + value;
    auto same = std::find_if(entries.begin(), entries.end(),
                             [&](const std::string& e) { return e.starts_with(prefix); });
    if (same != entries.end())
      *same = std::move(entry);
    else
      entries.push_back(std::move(entry));
  }
  return entries;
}

// The errno that the child reported, or nothing when exec succeeded (the pipe closed).
std::optional<int> read_exec_error(int fd) {
  int error = 0;
  ssize_t got;
  do got = read(fd, &error, sizeof error);
  while (got < 0 && errno == EINTR);
  if (got == sizeof error) return error;
  return std::nullopt;
}

// A launched program and the process group it leads.
struct ProcessState {
  explicit ProcessState(pid_t id) : pid(id) {}
  const pid_t pid;  // also the group's id
  std::mutex mutex;
  std::condition_variable awaited;
  // The program's end, or why it could not be awaited. Once set, the pid may name another
  // process: kill must leave it alone.
  std::optional<Result<siginfo_t>> end;
  // No process of the group is left for the shell to await, so the group's id may be given
  // away: kill must leave the group alone.
  bool group_gone = false;
};

// Awaits one process of `type`/`id` and reaps it under the lock, so that kill never signals
// a reused id. False, with the error number, when there is none to await.
bool reap_one(ProcessState& process, idtype_t type, id_t id, int& error) {
  siginfo_t info{};
  int waited;
  do waited = waitid(type, id, &info, WEXITED | WNOWAIT);
  while (waited < 0 && errno == EINTR);
  if (waited < 0) {
    error = errno;
    return false;
  }
  std::lock_guard lock(process.mutex);
  waitpid(info.si_pid, nullptr, 0);
  if (info.si_pid == process.pid) process.end = info;
  if (type == P_PGID) {
    siginfo_t left{};
    process.group_gone = waitid(P_PGID, id, &left, WEXITED | WNOHANG | WNOWAIT) != 0;
  }
  process.awaited.notify_all();
  return true;
}

// Awaits every process of the program's group that is the shell's child: the program and,
// the shell being a subreaper, its descendants orphaned in the group. Ends when none is
// left. A program that moved to another group is then awaited alone.
void await_group(std::shared_ptr<ProcessState> process) {
  int error = 0;
  const auto group = static_cast<id_t>(process->pid);
  while (reap_one(*process, P_PGID, group, error)) {
    std::lock_guard lock(process->mutex);
    if (process->group_gone) break;
  }
  {
    std::lock_guard lock(process->mutex);
    process->group_gone = true;
    if (process->end) return;
  }
  if (reap_one(*process, P_PID, group, error)) return;
  std::lock_guard lock(process->mutex);
  // Whoever took it, the pid is not ours any more.
  process->end = fail(os_error_text(error));
  process->awaited.notify_all();
}

void send_line(ReportChannel& reports, bool is_stdout, std::string line) {
  if (is_stdout)
    reports.send(StdoutLine{std::move(line)});
  else
    reports.send(StderrLine{std::move(line)});
}

// Reads both streams to their end, then awaits the process and reports its end.
void pump(std::shared_ptr<ProcessState> process, UniqueFd out, UniqueFd err,
          ReportChannel reports) {
  struct Stream {
    UniqueFd fd;
    bool is_stdout;
    LineCutter cutter;
  };
  std::array<Stream, 2> streams{Stream{std::move(out), true, {}},
                                Stream{std::move(err), false, {}}};
  std::array<char, 65536> buffer;

  auto end_stream = [&](Stream& stream) {
    if (auto rest = stream.cutter.finish()) send_line(reports, stream.is_stdout, std::move(*rest));
    stream.fd.reset();
  };

  for (;;) {
    std::array<pollfd, 2> polled{};
    nfds_t count = 0;
    std::array<Stream*, 2> polled_streams{};
    for (Stream& stream : streams) {
      if (stream.fd.get() < 0) continue;
      polled[count] = {stream.fd.get(), POLLIN, 0};
      polled_streams[count++] = &stream;
    }
    if (count == 0) break;
    if (poll(polled.data(), count, -1) < 0) {
      if (errno == EINTR) continue;
      reports.send(ReportError{last_os_error_text()});
      for (nfds_t i = 0; i < count; ++i) end_stream(*polled_streams[i]);
      break;
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (polled[i].revents == 0) continue;
      Stream& stream = *polled_streams[i];
      const ssize_t got = read(stream.fd.get(), buffer.data(), buffer.size());
      if (got > 0) {
        for (std::string& line : stream.cutter.push({buffer.data(), static_cast<size_t>(got)}))
          send_line(reports, stream.is_stdout, std::move(line));
      } else if (got == 0) {
        end_stream(stream);
      } else if (errno != EINTR && errno != EAGAIN) {
        reports.send(ReportError{last_os_error_text()});
        end_stream(stream);
      }
    }
  }

  Result<siginfo_t> end = [&] {
    std::unique_lock lock(process->mutex);
    process->awaited.wait(lock, [&] { return process->end.has_value(); });
    return *process->end;
  }();
  if (!end) {
    reports.send(ReportError{end.error()});
    reports.close();
    return;
  }
  Terminated terminated;
  if (end->si_code == CLD_EXITED)
    terminated.code = end->si_status;
  else
    terminated.signal = end->si_status;
  reports.send(terminated);
  reports.close();
}

}  // namespace

struct ChildProcess::Impl {
  std::shared_ptr<ProcessState> process;
  UniqueFd stdin_write;
};

ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;
ChildProcess::~ChildProcess() = default;

Status ChildProcess::kill() {
  ProcessState& process = *impl_->process;
  std::lock_guard lock(process.mutex);
  // The group first, so that no member can start another before it is ended.
  if (!process.group_gone) ::kill(-process.pid, SIGKILL);
  // The program itself too, in case it left its group.
  if (!process.end && ::kill(process.pid, SIGKILL) != 0) return fail(last_os_error_text());
  return {};
}

std::uint32_t ChildProcess::id() const {
  return static_cast<std::uint32_t>(impl_->process->pid);
}

Result<LaunchedProcess> launch(const LaunchRequest& request) {
  auto in = make_pipe();
  if (!in) return fail(in.error());
  auto out = make_pipe();
  if (!out) return fail(out.error());
  auto err = make_pipe();
  if (!err) return fail(err.error());
  auto exec_report = make_pipe();
  if (!exec_report) return fail(exec_report.error());

  const std::string& program = request.program.native();
  std::vector<std::string> environment = environment_entries(request);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::array<char*, 2> argv{const_cast<char*>(program.c_str()), nullptr};

  const ChildSetup setup{program.c_str(),
                         argv.data(),
                         envp.data(),
                         {in->read.get(), out->write.get(), err->write.get()},
                         exec_report->write.get(),
                         getpid()};
  const Result<pid_t> pid = Spawner::instance().fork_child(setup);
  // The child holds its own copies now; the exec report ends at exec or at the child's end.
  in->read.reset();
  out->write.reset();
  err->write.reset();
  exec_report->write.reset();
  if (!pid) return fail(pid.error());
  if (const auto exec_error = read_exec_error(exec_report->read.get())) {
    waitpid(*pid, nullptr, 0);
    return fail(os_error_text(*exec_error));
  }

  auto process = std::make_shared<ProcessState>(*pid);
  ReportChannel reports;
  bool awaiting = false;
  try {
    std::thread(await_group, process).detach();
    awaiting = true;
    std::thread(pump, process, std::move(out->read), std::move(err->read), reports).detach();
  } catch (const std::system_error& error) {
    ::kill(-*pid, SIGKILL);
    if (!awaiting) waitpid(*pid, nullptr, 0);
    return fail(platform::error_text(error.code()));
  }
  return LaunchedProcess{
      ChildProcess(std::make_unique<ChildProcess::Impl>(std::move(process), std::move(in->write))),
      reports};
}

void without_adopting_orphans(const std::function<void()>& start) {
  int subreaper = 0;
  prctl(PR_GET_CHILD_SUBREAPER, &subreaper);
  if (subreaper != 0) prctl(PR_SET_CHILD_SUBREAPER, 0);
  start();
  if (subreaper != 0) prctl(PR_SET_CHILD_SUBREAPER, 1);
}

}  // namespace vantorix::platform
