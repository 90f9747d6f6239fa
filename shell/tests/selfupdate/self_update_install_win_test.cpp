#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "system/path_text.hpp"
#include "selfupdate/self_update_install.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace vantorix::testing {
namespace {

namespace fs = std::filesystem;

fs::path own_folder() {
  wchar_t path[MAX_PATH];
  const DWORD size = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return fs::path(std::wstring(path, size)).parent_path();
}

// The installer updates the asking shell's own folder (another copy may be installed too),
// passed last and unquoted as NSIS wants it, spaces and all.
TEST(WindowsSelfUpdate, StartsTheInstallerInItsUpdateModeThenAsksTheShellToExit) {
  const TempDir folder;
  const fs::path marker = folder / "marker.txt";
  const ScopedEnv env("VTX_FAKE_INSTALLER_MARKER", platform::path_to_text(marker));
  const std::string installer = read_test_file(own_folder() / "fake_installer.exe");

  const fs::path shell = LR"(C:\Juegos\Vantorix 2\vantorix_app.exe)";
  const auto installed = selfupdate::install_update(installer, shell, "0.3.1-test.1");
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(*installed, selfupdate::AfterInstall::exit_now);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(marker) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let it close the file
  ASSERT_TRUE(fs::exists(marker)) << "the installer did not run";
  EXPECT_EQ(read_test_file(marker), R"(arguments: /UPDATE /D=C:\Juegos\Vantorix 2)");

  // The installer that ran is the checked package, saved in the temporary folder.
  EXPECT_EQ(read_test_file(fs::temp_directory_path() / "Vantorix-0.3.1-test.1-setup.exe"),
            installer);
}

}  // namespace
}  // namespace vantorix::testing
