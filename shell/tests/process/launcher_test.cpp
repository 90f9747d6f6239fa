#include "process/launcher.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/process_support.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace vantorix::platform {
namespace {

using testing::TempDir;
using testing::write_script;

std::vector<ProcessReport> all_reports(ReportChannel reports) {
  std::vector<ProcessReport> received;
  while (auto report = reports.receive()) received.push_back(std::move(*report));
  return received;
}

template <class Line>
std::vector<std::string> lines_of(const std::vector<ProcessReport>& reports) {
  std::vector<std::string> lines;
  for (const ProcessReport& report : reports)
    if (auto* line = std::get_if<Line>(&report)) lines.push_back(line->bytes);
  return lines;
}

class Launcher : public ::testing::Test {
 protected:
  std::filesystem::path script(std::string_view body) {
    const auto path = dir / ("program" + std::to_string(scripts_++));
    write_script(path, body);
    return path;
  }
  TempDir dir;

 private:
  int scripts_ = 0;
};

TEST_F(Launcher, ReportsBothStreamsThenTheExitCodeThenCloses) {
  testing::ScopedEnv existing("VTX_TEST_EXISTING", "from the shell");
  testing::ScopedEnv inherited("VTX_TEST_INHERITED", "kept");
  auto launched =
      launch({script("echo \"$VTX_TEST_EXISTING|$VTX_TEST_INHERITED|$VTX_TEST_TWICE|$#\"\n"
                     "printf 'e1\\r\\ne2' >&2\n"
                     "printf 'tail'\n"
                     "exit 5\n"),
              {{"VTX_TEST_EXISTING", "replaced"},
               {"VTX_TEST_TWICE", "first"},
               {"VTX_TEST_TWICE", "second"}}});
  ASSERT_TRUE(launched) << launched.error();
  const auto reports = all_reports(launched->reports);

  EXPECT_EQ(lines_of<StdoutLine>(reports),
            (std::vector<std::string>{"replaced|kept|second|0\n", "tail"}));
  EXPECT_EQ(lines_of<StderrLine>(reports), (std::vector<std::string>{"e1\r\n", "e2"}));
  ASSERT_FALSE(reports.empty());
  const auto* end = std::get_if<Terminated>(&reports.back());
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(end->code, 5);
  EXPECT_EQ(end->signal, std::nullopt);
}

TEST_F(Launcher, DrainsAFullStderrPipeWhileStdoutIsIdle) {
  // 4 MiB on standard error before a word on standard output: reading only one pipe at a
  // time would leave the program blocked on a full stderr pipe.
  auto launched =
      launch({script("yes \"$(head -c 1023 /dev/zero | tr '\\0' e)\" | head -n 4096 >&2\n"
                     "echo done\n"),
              {}});
  ASSERT_TRUE(launched) << launched.error();
  const auto reports = all_reports(launched->reports);
  const auto errors = lines_of<StderrLine>(reports);
  EXPECT_EQ(errors.size(), 4096u);
  EXPECT_EQ(errors.back(), std::string(1023, 'e') + "\n");
  EXPECT_EQ(lines_of<StdoutLine>(reports), std::vector<std::string>{"done\n"});
}

TEST_F(Launcher, KillEndsWithSigkillAndNoExitCode) {
  auto launched = launch({script("echo started\nexec sleep 30\n"), {}});
  ASSERT_TRUE(launched) << launched.error();
  ASSERT_TRUE(launched->reports.receive());  // "started": the program runs
  ASSERT_TRUE(launched->child.kill());
  const auto reports = all_reports(launched->reports);
  ASSERT_FALSE(reports.empty());
  const auto* end = std::get_if<Terminated>(&reports.back());
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(end->code, std::nullopt);
  EXPECT_EQ(end->signal, SIGKILL);
  // Awaited now: a second kill leaves the (possibly reused) pid alone.
  EXPECT_TRUE(launched->child.kill());
}

// Gone and awaited: no entry is left in /proc, not even a zombie's.
bool reaped(pid_t pid) {
  return !std::filesystem::exists("/proc/" + std::to_string(pid));
}

pid_t parent_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // "pid (name) state ppid ...": the name may hold anything but ends at the last parenthesis.
  std::istringstream rest(line.substr(line.rfind(')') + 1));
  std::string state;
  pid_t parent = 0;
  rest >> state >> parent;
  return parent;
}

TEST_F(Launcher, KillEndsTheProgramsGroupAndItsOrphansAreAwaited) {
  // A background child, an orphan that lives on and an orphan that ends by itself, all in
  // the program's group; the orphans come to this process, the launcher's subreaper.
  auto launched = launch({script("sleep 30 &\necho $!\n"
                                 "sh -c 'sleep 30 & echo $!'\n"
                                 "sh -c 'sleep 0.2 & echo $!'\n"
                                 "exec sleep 30\n"),
                          {}});
  ASSERT_TRUE(launched) << launched.error();
  std::vector<pid_t> descendants;
  while (descendants.size() < 3) {
    auto report = launched->reports.receive();
    ASSERT_TRUE(report);
    const auto* line = std::get_if<StdoutLine>(&*report);
    ASSERT_NE(line, nullptr);
    descendants.push_back(std::stoi(line->bytes));
  }
  EXPECT_TRUE(testing::eventually([&] { return reaped(descendants[2]); }))
      << "an orphan that ended was not awaited";
  EXPECT_FALSE(testing::process_gone(descendants[0]));
  EXPECT_EQ(parent_of(descendants[1]), getpid()) << "the living orphan did not come here";

  ASSERT_TRUE(launched->child.kill());
  const auto reports = all_reports(launched->reports);
  ASSERT_FALSE(reports.empty());
  EXPECT_TRUE(std::holds_alternative<Terminated>(reports.back()));
  for (const pid_t pid : descendants) {
    EXPECT_TRUE(testing::eventually([&] { return testing::process_gone(pid); })) << pid;
  }
  EXPECT_TRUE(testing::eventually([&] { return reaped(descendants[1]); }))
      << "the ended orphan was not awaited";
}

TEST_F(Launcher, TheProgramGetsNoDescriptorButItsStandardStreams) {
  // Opened the way some libraries do, without close-on-exec.
  const auto held = dir / "held-by-the-shell";
  testing::write_test_file(held, "");
  const int fd = ::open(held.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  auto launched = launch({script("for fd in /proc/$$/fd/*; do readlink \"$fd\"; done\n"), {}});
  ::close(fd);
  ASSERT_TRUE(launched) << launched.error();
  const auto targets = lines_of<StdoutLine>(all_reports(launched->reports));
  ASSERT_FALSE(targets.empty());
  for (const std::string& target : targets)
    EXPECT_EQ(target.find(held.native()), std::string::npos);
}

TEST_F(Launcher, ReleasingAHandleClosesStdinOnlyAndNoOtherProgramHoldsIt) {
  // The first program ends by itself once its standard input closes; the second, started
  // after it, must not have inherited the shell's end of that pipe, or it never would.
  auto first = launch({script("cat >/dev/null\nexit 4\n"), {}});
  ASSERT_TRUE(first) << first.error();
  auto second = launch({script("exec sleep 30\n"), {}});
  ASSERT_TRUE(second) << second.error();
  ReportChannel reports = first->reports;
  { ChildProcess released = std::move(first->child); }
  const auto received = all_reports(reports);
  ASSERT_FALSE(received.empty());
  const auto* end = std::get_if<Terminated>(&received.back());
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(end->code, 4);
  EXPECT_TRUE(second->child.kill());
}

TEST_F(Launcher, FailsWithTheSystemText) {
  const auto not_executable = dir / "plain";
  testing::write_test_file(not_executable, "#!/bin/sh\n");
  const std::pair<std::filesystem::path, std::string> cases[] = {
      {dir / "missing", "No such file or directory (os error 2)"},
      {not_executable, "Permission denied (os error 13)"},
  };
  for (const auto& [program, text] : cases) {
    auto launched = launch({program, {}});
    ASSERT_FALSE(launched) << program;
    EXPECT_EQ(launched.error(), text);
  }
}

TEST_F(Launcher, TheProgramDiesWithTheProcessThatLaunchedIt) {
  // Orphans come to this process, so the grandchild's end can be awaited here.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const auto sleeper = script("exec sleep 30\n").native();
  struct Ending {
    const char* name;
    bool returns;  // ends through exit() while a task still reads the program's reports
  };
  for (const Ending ending : {Ending{"killed", false}, Ending{"returns from main", true}}) {
    SCOPED_TRACE(ending.name);
    LaunchRequest request{VTX_LAUNCH_PROBE, {{"PROBE_CHILD", sleeper}}};
    if (ending.returns) request.environment.emplace_back("PROBE_RETURN", "1");
    auto probe = launch(request);
    ASSERT_TRUE(probe) << probe.error();
    const auto first = probe->reports.receive();
    ASSERT_TRUE(first);
    const auto* line = std::get_if<StdoutLine>(&*first);
    ASSERT_NE(line, nullptr);
    const pid_t grandchild = std::stoi(line->bytes.substr(std::string("child ").size()));

    if (!ending.returns) {
      ASSERT_TRUE(probe->child.kill());
    }
    int status = 0;
    const bool reaped =
        testing::eventually([&] { return waitpid(grandchild, &status, WNOHANG) == grandchild; });
    if (!reaped) {
      ::kill(grandchild, SIGKILL);
      (void)probe->child.kill();
    }
    ASSERT_TRUE(reaped) << "the program outlived the process that launched it";
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    const auto reports = all_reports(probe->reports);
    ASSERT_FALSE(reports.empty());
    const auto* end = std::get_if<Terminated>(&reports.back());
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(end->code, ending.returns ? std::optional(0) : std::nullopt);
  }
}

TEST_F(Launcher, AProgramOutlivesTheThreadThatLaunchedIt) {
  // The parent-death signal follows the thread that forked, not the process: a launch from
  // a thread that ends at once must not take the program with it.
  std::optional<Result<LaunchedProcess>> launched;
  std::thread([&] { launched = launch({script("sleep 0.5\necho alive\n"), {}}); }).join();
  ASSERT_TRUE(*launched) << (*launched).error();
  const auto reports = all_reports((*launched)->reports);
  EXPECT_EQ(lines_of<StdoutLine>(reports), (std::vector<std::string>{"alive\n"}));
  ASSERT_FALSE(reports.empty());
  const auto* end = std::get_if<Terminated>(&reports.back());
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(end->code, 0);
}

}  // namespace
}  // namespace vantorix::platform
