// The Win32 launcher, run under Wine in the cross build.
#include <windows.h>

#include <gtest/gtest.h>

#include "process/executable_path.hpp"
#include "process/launcher.hpp"
#include "support/temp_dir.hpp"

namespace vantorix::platform {
namespace {

std::filesystem::path child_program() {
  return current_executable().value().parent_path() / "launcher_child_win.exe";
}

// Blocks until the channel closes, so a program that neither ends by itself nor was killed
// beforehand would hang the test here.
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

// Looks at the last report only: empty when nothing was received, when the last report is not
// Terminated, or when it carries no code.
std::optional<std::int32_t> exit_code(const std::vector<ProcessReport>& reports) {
  if (reports.empty()) return std::nullopt;
  const auto* end = std::get_if<Terminated>(&reports.back());
  return end == nullptr ? std::nullopt : end->code;
}

TEST(WindowsLauncher, ReportsBothStreamsThenASignedExitCode) {
  // CHILD_EXIT is 2^32 - 2, or 0xFFFFFFFE: the child exits with it as an unsigned 32-bit code, and
  // read as a signed one it is the -2 expected below.
  auto launched = launch({child_program(),
                          {{"CHILD_MODE", L"lines"},
                           {"CHILD_EXIT", L"4294967294"},
                           {"VTX_TEST_VAR", L"first"},
                           {"vtx_test_var", L"C:\\Users\\Jos\u00E9\\\U0001F600"}}});
  ASSERT_TRUE(launched) << launched.error();
  const auto reports = all_reports(launched->reports);
  // Names are case-insensitive on Windows: the later value replaced the earlier one, and
  // reached the program as Unicode.
  EXPECT_EQ(lines_of<StdoutLine>(reports),
            (std::vector<std::string>{"out 1\n", "C:\\Users\\Jos\u00E9\\\U0001F600\n", "done"}));
  const auto errors = lines_of<StderrLine>(reports);
  // One "err 1" line plus 1024 lines of 1024 bytes each, so the count shows that none was lost or
  // split.
  ASSERT_EQ(errors.size(), 1025u);
  EXPECT_EQ(errors.front(), "err 1\r\n");
  EXPECT_EQ(exit_code(reports), -2);
}

TEST(WindowsLauncher, KillEndsWithExitCodeOne) {
  auto launched = launch({child_program(), {{"CHILD_MODE", L"wait"}}});
  ASSERT_TRUE(launched) << launched.error();
  // Waits for "ready", so the kill hits a program that already runs its main.
  ASSERT_TRUE(launched->reports.receive());
  ASSERT_TRUE(launched->child.kill());
  EXPECT_EQ(exit_code(all_reports(launched->reports)), 1);
  EXPECT_TRUE(launched->child.kill());  // ended already: nothing to do
}

TEST(WindowsLauncher, ReleasingAHandleClosesStdinOnlyAndNoOtherProgramHoldsIt) {
  auto first = launch({child_program(), {{"CHILD_MODE", L"stdin"}}});
  ASSERT_TRUE(first) << first.error();
  // Started while the first program's standard input is still open: had it inherited the write
  // end, the first child's ReadFile would never see the end and all_reports would wait forever.
  auto second = launch({child_program(), {{"CHILD_MODE", L"wait"}}});
  ASSERT_TRUE(second) << second.error();
  // Taken before the handle is moved away and destroyed in the block below; the exit code still
  // has to arrive through it.
  ReportChannel reports = first->reports;
  { ChildProcess released = std::move(first->child); }
  EXPECT_EQ(exit_code(all_reports(reports)), 4);
  EXPECT_TRUE(second->child.kill());
}

TEST(WindowsLauncher, StartsAProgramWhosePathIsNotAscii) {
  const vantorix::testing::TempDir root;
  const std::filesystem::path folder = root / L"Jos\u00E9 \xD83D\xDE00";
  std::filesystem::create_directory(folder);
  std::filesystem::copy_file(child_program(), folder / "vtx-companion.exe");
  auto launched = launch({folder / "vtx-companion.exe", {{"CHILD_MODE", L"wait"}}});
  ASSERT_TRUE(launched) << launched.error();
  const auto first = launched->reports.receive();
  ASSERT_TRUE(first && std::holds_alternative<StdoutLine>(*first));
  EXPECT_EQ(std::get<StdoutLine>(*first).bytes, "ready\n");
  ASSERT_TRUE(launched->child.kill());
  EXPECT_EQ(exit_code(all_reports(launched->reports)), 1);
}

TEST(WindowsLauncher, AMissingProgramFailsWithTheSystemText) {
  auto launched = launch({child_program().parent_path() / "missing.exe", {}});
  ASSERT_FALSE(launched);
  // Only the end is compared, since Windows may word the text before it in another language; 2 is
  // ERROR_FILE_NOT_FOUND.
  EXPECT_TRUE(launched.error().ends_with("(os error 2)")) << launched.error();
}

TEST(WindowsLauncher, TheProgramDiesWhenTheProcessThatLaunchedItEnds) {
  auto parent = launch({child_program(), {{"CHILD_MODE", L"spawn"}}});
  ASSERT_TRUE(parent) << parent.error();
  const auto first = parent->reports.receive();
  ASSERT_TRUE(first);
  const auto* line = std::get_if<StdoutLine>(&*first);
  ASSERT_NE(line, nullptr);
  // "child 1234\n" loses its first six characters and stoul stops at the line feed, giving 1234.
  const DWORD grandchild = std::stoul(line->bytes.substr(std::string("child ").size()));
  // Opened before the parent is killed: an open handle keeps the process id from being reused, so
  // the wait below cannot watch another process. PROCESS_TERMINATE is for ending a survivor.
  HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, grandchild);
  ASSERT_NE(process, nullptr);

  ASSERT_TRUE(parent->child.kill());
  const bool ended = WaitForSingleObject(process, 10000) == WAIT_OBJECT_0;
  if (!ended) TerminateProcess(process, 1);
  CloseHandle(process);
  EXPECT_TRUE(ended) << "the program outlived the process that launched it";
}

}  // namespace
}  // namespace vantorix::platform
