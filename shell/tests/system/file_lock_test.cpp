// The lock file that keeps work on one folder in turns, with real threads and files.
#include "system/file_lock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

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
