/*
 * Prepares the profile and roaming folders for a test and clears the game and settings folders at
 * both ends of its lifetime. Windows uses the real folders, elsewhere temporary ones are named
 * through environment variables.
 */
#include "support/user_folders.hpp"

#include <stdexcept>

#include "system/known_folders.hpp"
#include "system/path_text.hpp"

namespace vantorix::testing {

namespace fs = std::filesystem;

bool user_folders_disposable() {
#ifdef _WIN32
  return get_env("VTX_TEST_DISPOSABLE_PROFILE") == "1";
#else
  return true;
#endif
}

UserFolders::UserFolders() {
#ifdef _WIN32
  // Must come before clear(), which deletes folders from the real profile.
  if (!user_folders_disposable()) throw std::logic_error("the user's profile is not disposable");
  const auto profile = platform::profile_folder();
  const auto roaming = platform::roaming_app_data_folder();
  if (!profile || !roaming) throw std::runtime_error("the system names no user folders");
  profile_ = *profile;
  roaming_ = *roaming;
#else
  folder_.emplace();
  profile_ = *folder_ / "home";
  roaming_ = *folder_ / "config";
  fs::create_directories(profile_);
  fs::create_directories(roaming_);
  // Declared after folder_, both variables are restored before the temporary folder is removed.
  home_ = std::make_unique<ScopedEnv>("HOME", platform::path_to_text(profile_));
  config_home_ = std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", platform::path_to_text(roaming_));
#endif
  std::error_code error;
  clear(error);
  if (error) throw fs::filesystem_error("cannot clear the user's folders", error);
}

UserFolders::~UserFolders() {
  std::error_code ignored;  // a folder still in use: the next test's start clears it again
  clear(ignored);
}

void UserFolders::clear(std::error_code& error) const {
  fs::remove_all(profile_ / "Zomboid", error);
  // Skipped after a failure, since a second successful removal would reset the error and hide the
  // first.
  if (!error) fs::remove_all(settings_folder(), error);
}

}  // namespace vantorix::testing
