// The user's folders for one test: the profile, where the game folder is looked for, and
// the roaming application-data folder, where the shell keeps its settings folder.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace vantorix::testing {

// The shell's settings folder in the roaming folder.
inline constexpr const char* kSettingsFolderName = "com.kelmvora.vantorix";

// Whether UserFolders may be used here. On Windows the known folders cannot be pointed
// elsewhere, so the tests work in the user's own profile, which only a profile made for
// them may be (VTX_TEST_DISPOSABLE_PROFILE=1, as scripts/test-windows.sh sets for its Wine
// prefix). Always true elsewhere.
bool user_folders_disposable();

// Skips the running test where UserFolders may not be used.
#define VTX_SKIP_UNLESS_USER_FOLDERS_DISPOSABLE()      \
  if (!::vantorix::testing::user_folders_disposable()) \
  GTEST_SKIP() << "the user's profile is not disposable here"

// For the test's lifetime: a profile with no game folder "Zomboid", a roaming folder with
// no settings folder, and no OneDrive variable. On Linux both are fresh folders that HOME and
// XDG_CONFIG_HOME name; on Windows they are the user's own (see above), and the game and
// settings folders are removed before and after, so an interrupted run leaves no trace.
class UserFolders {
 public:
  UserFolders();
  ~UserFolders();
  UserFolders(const UserFolders&) = delete;
  UserFolders& operator=(const UserFolders&) = delete;

  const std::filesystem::path& profile() const { return profile_; }
  const std::filesystem::path& roaming() const { return roaming_; }
  std::filesystem::path settings_folder() const { return roaming_ / kSettingsFolderName; }

 private:
  void clear(std::error_code& error) const;

  std::optional<TempDir> folder_;  // Linux only
  std::filesystem::path profile_;
  std::filesystem::path roaming_;
  std::unique_ptr<ScopedEnv> home_;
  std::unique_ptr<ScopedEnv> config_home_;
  ScopedEnv onedrive_{"OneDrive", std::nullopt};
};

}  // namespace vantorix::testing
