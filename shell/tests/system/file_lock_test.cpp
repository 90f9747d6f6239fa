// The lock file that keeps work on one folder in turns, with real threads and files.
#include "system/file_lock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <stop_token>
#include <thread>

#include "process/launcher.hpp"
#include "support/process_support.hpp"
#include "support/temp_dir.hpp"

namespace vantorix::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vantorix::testing::TempDir;

TEST(FileLock, HoldersOfOneFileTakeTurns) {
  const TempDir root;
  std::optional<FileLock> first(FileLock::acquire(root / ".lock").value());
  EXPECT_TRUE(fs::exists(root / ".lock"));

  std::atomic<bool> second_holds = false;
  std::thread second([&] {
    // Another spelling of the same file.
    const auto lock = FileLock::acquire(root / "." / ".lock");
    second_holds = lock.has_value();
  });
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(second_holds);  // still waiting
  first.reset();
  second.join();
  EXPECT_TRUE(second_holds);
  EXPECT_TRUE(fs::exists(root / ".lock"));  // never removed

  // Another file is another lock.
  const auto one = FileLock::acquire(root / "one.lock");
  const auto other = FileLock::acquire(root / "other.lock");
  EXPECT_TRUE(one && other);
}

TEST(FileLock, AStopEndsTheWaitForAHolderHereOrInAnotherProcess) {
  const TempDir root;
  const fs::path file = root / ".lock";
  for (const bool other_process : {false, true}) {
    SCOPED_TRACE(other_process ? "another process" : "this process");
    std::optional<FileLock> here;
    std::optional<LaunchedProcess> holder;
    if (other_process) {
      const fs::path program =
          vantorix::testing::install_test_companion(root.path(), "holder", {"lock:.lock", "touch:locked", "wait"});
      holder.emplace(launch({program, {}}).value());
      ASSERT_TRUE(vantorix::testing::eventually([&] { return fs::exists(root / "locked"); }));
    } else {
      here.emplace(FileLock::acquire(file).value());
    }
    std::stop_source stop;
    std::jthread stopper([&] {
      std::this_thread::sleep_for(300ms);
      stop.request_stop();
    });
    const auto started = std::chrono::steady_clock::now();
    const auto waited = FileLock::acquire(file, stop.get_token());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1300ms);
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error(), kLockWaitStopped);
    // Once the holder lets go, the lock is there to take: the stopped wait kept nothing.
    here.reset();
    if (holder) {
      ASSERT_TRUE(holder->child.kill());
      vantorix::testing::wait_for_end(holder->reports);
    }
    EXPECT_TRUE(FileLock::acquire(file));
  }
}

TEST(FileLock, ALockFileThatCannotBeCreatedFails) {
  const TempDir root;
  const auto lock = FileLock::acquire(root / "missing" / ".lock");
  ASSERT_FALSE(lock);
  EXPECT_FALSE(lock.error().empty());
  // The failed attempt holds nothing.
  fs::create_directory(root / "missing");
  EXPECT_TRUE(FileLock::acquire(root / "missing" / ".lock"));
}

}  // namespace
}  // namespace vantorix::platform
