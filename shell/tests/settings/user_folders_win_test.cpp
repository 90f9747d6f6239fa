// The user's folders on Windows: known folders, the game folder's discovery and the
// settings file in the roaming application-data folder.
#include <windows.h>

#include <gtest/gtest.h>

#include "system/known_folders.hpp"
#include "system/path_text.hpp"
#include "settings/folder_discovery.hpp"
#include "settings/settings_store.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/user_folders.hpp"

namespace vantorix {
namespace {

namespace fs = std::filesystem;
using platform::path_from_text;
using platform::path_to_text;
using testing::get_env;
using testing::read_test_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_test_file;

// The application's own settings folder, worked out as the shell does.
std::filesystem::path app_folder() {
  return settings_folder("com.kelmvora.vantorix");
}

std::string text_of(const std::optional<fs::path>& path) {
  return path ? path_to_text(*path) : "(none)";
}

// The system also hands every process its profile and roaming folders in the environment.
TEST(UserFolders, AreTheSystemsKnownFolders) {
  const auto profile = get_env("USERPROFILE");
  const auto roaming = get_env("APPDATA");
  ASSERT_TRUE(profile && roaming);
  EXPECT_EQ(text_of(platform::profile_folder()), *profile);
  EXPECT_EQ(text_of(platform::roaming_app_data_folder()), *roaming);
  EXPECT_EQ(path_to_text(app_folder()), *roaming + "\\com.kelmvora.vantorix");
}

TEST(UserFolders, EnvironmentValuesAreReadAsUnicodeOrNotAtAll) {
  const ScopedEnv restore("VTX_TEST_FOLDER", std::nullopt);
  EXPECT_EQ(platform::environment_path("VTX_TEST_FOLDER"), std::nullopt);
  SetEnvironmentVariableW(L"VTX_TEST_FOLDER", L"D:\\Jos\u00E9\\\U0001F600");
  EXPECT_EQ(text_of(platform::environment_path("VTX_TEST_FOLDER")), "D:\\Jos\u00E9\\\U0001F600");
  SetEnvironmentVariableW(L"VTX_TEST_FOLDER",
                          L"D:\\a\xD800"
                          L"b");
  EXPECT_EQ(platform::environment_path("VTX_TEST_FOLDER"), std::nullopt);
}

// Tests that create folders in the user's own profile run only where the test script
// declares the profile disposable (a Wine prefix made for the tests). They clear what an
// interrupted earlier run left and remove what they made.
class DisposableProfile : public ::testing::Test {
 protected:
  void SetUp() override {
    VTX_SKIP_UNLESS_USER_FOLDERS_DISPOSABLE();
  }
};

class RemovedAround {
 public:
  explicit RemovedAround(fs::path path) : path_(std::move(path)) { fs::remove_all(path_); }
  ~RemovedAround() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

enum class Zomboid { folder, file, absent };
enum class OneDriveVar { plain, trailing_separator, unset };
enum class Found { profile, onedrive, none };

TEST_F(DisposableProfile, DiscoveryTakesTheProfileThenOneDrive) {
  struct Case {
    Zomboid in_profile;
    Zomboid in_onedrive;
    OneDriveVar variable;
    Found found;
  };
  const Case cases[] = {
      {Zomboid::folder, Zomboid::folder, OneDriveVar::plain, Found::profile},
      {Zomboid::file, Zomboid::folder, OneDriveVar::plain, Found::onedrive},
      {Zomboid::absent, Zomboid::folder, OneDriveVar::trailing_separator, Found::onedrive},
      {Zomboid::absent, Zomboid::file, OneDriveVar::plain, Found::none},
      {Zomboid::absent, Zomboid::folder, OneDriveVar::unset, Found::none},
      {Zomboid::folder, Zomboid::absent, OneDriveVar::unset, Found::profile},
      {Zomboid::file, Zomboid::absent, OneDriveVar::unset, Found::none},
  };
  const std::string profile = get_env("USERPROFILE").value();
  const RemovedAround profile_game(path_from_text(profile) / "Zomboid");
  const TempDir root;
  // Outside the Basic Multilingual Plane, as a user name can be.
  const std::string onedrive = path_to_text(root.path()) + "\\OneDrive \U0001F600";
  const auto make = [](const fs::path& path, Zomboid kind) {
    fs::remove_all(path);
    if (kind == Zomboid::folder) fs::create_directories(path);
    if (kind == Zomboid::file) write_test_file(path, "not a folder");
  };

  for (const Case& c : cases) {
    make(profile_game.path(), c.in_profile);
    make(path_from_text(onedrive) / "Zomboid", c.in_onedrive);
    const ScopedEnv variable("OneDrive", c.variable == OneDriveVar::unset ? std::nullopt
                                         : c.variable == OneDriveVar::trailing_separator
                                             ? std::optional(onedrive + "\\")
                                             : std::optional(onedrive));
    const std::string expected =
        c.found == Found::none ? "(none)"
                               : (c.found == Found::profile ? profile : onedrive) + "\\Zomboid";

    SCOPED_TRACE(::testing::Message() << "case " << (&c - cases));
    EXPECT_EQ(text_of(detect_zomboid_dir()), expected);
    EXPECT_EQ(text_of(resolved_zomboid_dir({})), expected);
    EXPECT_EQ(text_of(resolved_mods_dir({})),
              c.found == Found::none ? expected : expected + "\\mods");
  }
}

TEST_F(DisposableProfile, SettingsFileIsReplacedWholeInTheRoamingFolder) {
  const RemovedAround folder(app_folder());
  const AppSettings first{"C:\\M", std::nullopt, std::nullopt};
  const AppSettings second{"C:\\Juegos\\mods \U0001F600", "D:\\Zomboid", 8080};
  const AppSettings third{std::nullopt, std::nullopt, 8080};

  // The folder is made on the first save; the second replaces the file.
  ASSERT_TRUE(write_settings(app_folder(), first));
  EXPECT_EQ(read_test_file(folder.path() / "settings.json"),
            "{\n  \"mods_dir\": \"C:\\\\M\",\n  \"zomboid_dir\": null,\n  \"port\": null\n}");
  ASSERT_TRUE(write_settings(app_folder(), second));
  EXPECT_EQ(load_settings(app_folder()), second);
  EXPECT_FALSE(fs::exists(folder.path() / "settings.json.tmp"));

  // Another program holds the file open: the save fails with the system's text, the
  // temporary file stays, and the file keeps the previous settings.
  const HANDLE held = CreateFileW((folder.path() / "settings.json").c_str(), GENERIC_READ,
                                  FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const Status refused = write_settings(app_folder(), third);
  CloseHandle(held);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find(" (os error "), std::string::npos) << refused.error();
  EXPECT_TRUE(fs::exists(folder.path() / "settings.json.tmp"));
  EXPECT_EQ(load_settings(app_folder()), second);

  ASSERT_TRUE(write_settings(app_folder(), third));
  EXPECT_EQ(load_settings(app_folder()), third);
}

}  // namespace
}  // namespace vantorix
