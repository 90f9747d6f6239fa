// The installation's file operations against the Windows API (run under Wine here).
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "system/file_ops.hpp"
#include "system/is_link.hpp"
#include "support/temp_dir.hpp"

namespace vantorix::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vantorix::testing::TempDir;

// A folder chain well past the old 260-character limit.
fs::path deep_folder(const fs::path& root) {
  fs::path folder = root;
  for (int i = 0; i < 12; ++i) folder /= std::wstring(30, static_cast<wchar_t>(L'a' + i));
  return folder;
}

TEST(FileOpsWin, WorkWithPathsLongerThan260Characters) {
  const TempDir root;
  const fs::path deep = deep_folder(root.path());
  ASSERT_GT(deep.native().size(), 300u);
  ASSERT_TRUE(create_folders(deep / "staging"));
  {
    auto file = OutputFile::create(deep / "staging" / "mod.info");
    ASSERT_TRUE(file) << file.error();
    ASSERT_TRUE(file->write("modversion=1.0\n"));
    ASSERT_TRUE(file->close());
  }
  ASSERT_TRUE(rename_folder(deep / "staging", deep / "Vantorix"));
  EXPECT_TRUE(is_folder(deep / "Vantorix"));
  EXPECT_TRUE(path_exists(deep / "Vantorix" / "mod.info"));
  EXPECT_FALSE(path_exists(deep / "staging"));
  EXPECT_FALSE(is_link(long_path(deep / "Vantorix")));

  remove_tree(root.path() / L"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
  EXPECT_FALSE(path_exists(root.path() / L"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"));
}

TEST(FileOpsWin, LongPathForms) {
  EXPECT_EQ(long_path(L"C:\\Games\\.\\mods\\..\\mods/Vantorix").native(),
            L"\\\\?\\C:\\Games\\mods\\Vantorix");
  EXPECT_EQ(long_path(L"\\\\server\\share\\mods").native(), L"\\\\?\\UNC\\server\\share\\mods");
  EXPECT_EQ(long_path(L"\\\\?\\C:\\x").native(), L"\\\\?\\C:\\x");
}

// A file held open without delete sharing, as a scanner might, blocks the rename.
HANDLE hold(const fs::path& path) {
  return CreateFileW(long_path(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST(FileOpsWin, RenameWaitsForAFileHeldOpenAndSaysSo) {
  const TempDir root;
  ASSERT_TRUE(OutputFile::create(root / "held")->close());
  const HANDLE held = hold(root / "held");
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  std::thread release([held] {
    std::this_thread::sleep_for(2s);
    CloseHandle(held);
  });
  int told = 0;
  const auto start = std::chrono::steady_clock::now();
  const auto renamed = rename_folder(root / "held", root / "moved", [&] { ++told; });
  const auto waited = std::chrono::steady_clock::now() - start;
  release.join();
  EXPECT_TRUE(renamed) << renamed.error();
  EXPECT_EQ(told, 1);  // once, however many attempts it took
  EXPECT_GE(waited, 2s);
  EXPECT_LT(waited, 4s);  // the waits grow to a second at most
}

}  // namespace
}  // namespace vantorix::platform
