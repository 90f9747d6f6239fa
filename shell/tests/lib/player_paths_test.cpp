// The folders of real players, each taken through every place where the shell meets a
// folder of theirs: discovery, the settings file, a mod installation and its roll-back, and
// the companion's environment. Natively and under Wine.
#include <gtest/gtest.h>

#include "modupdate/install.hpp"
#include "modupdate/installed_version.hpp"
#include "settings/folder_discovery.hpp"
#include "settings/settings_store.hpp"
#include "sidecar/supervisor.hpp"
#include "system/path_text.hpp"
#include "system/system_error.hpp"
#include "support/process_support.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/user_folders.hpp"
#include "support/zip_builder.hpp"

namespace vantorix {
namespace {

namespace fs = std::filesystem;
using platform::path_from_text;
using platform::path_to_text;

std::string mod_archive(const std::string& version) {
  return testing::make_zip({{"Vantorix/42/mod.info", "modversion=" + version + "\n"},
                            {"Vantorix/42/media/lua/client/main.lua", "-- " + version}});
}

// The move-in of the swap fails, as a folder in use fails: the second rename.
int rename_calls = 0;
Status move_in_failing(const fs::path& from, const fs::path& to,
                       const platform::WaitingForRelease& waiting, const std::stop_token& stop) {
  if (++rename_calls == 2) return fail("held");
  return platform::rename_folder(from, to, waiting, stop);
}

TEST(PlayerPaths, EveryPartOfTheShellTakesThePlayersFolders) {
  VTX_SKIP_UNLESS_USER_FOLDERS_DISPOSABLE();
  std::string deep;  // with the folder below it, well past 260 characters
  for (int i = 0; i < 8; ++i) deep += (i ? "/" : "") + std::string(32, static_cast<char>('a' + i));
  struct Case {
    const char* what;
    std::string folder;  // below the test's folder: where OneDrive, the game and the settings are
  };
  const Case cases[] = {
      {"a profile name with an accent", "Users/Tom\u00E1s"},
      {"spaces and a hyphen", "Users/ana/OneDrive - Organizacion"},
      {"past 260 characters", "Users/ana/Documents/" + deep},
      {"another script", "Users/\u0410\u043B\u0435\u043A\u0441\u0435\u0439/\u4F50\u85E4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const testing::TempDir root;
    const testing::UserFolders user;  // an empty profile: only OneDrive leads to the game
    const fs::path player = root / path_from_text(c.folder).make_preferred();
    const fs::path game = player / "Zomboid";
    const fs::path mods = game / "mods";
    ASSERT_TRUE(fs::create_directories(game));

    // Discovery, through the OneDrive variable.
    const testing::ScopedEnv onedrive("OneDrive", path_to_text(player));
    EXPECT_EQ(detect_zomboid_dir(), game);
    EXPECT_EQ(resolved_mods_dir({}), mods);

    // The settings file, in a settings folder of the player's, written and read back.
    const fs::path settings_folder = player / "AppData" / "Roaming" / "com.kelmvora.vantorix";
    const AppSettings stored{path_to_text(mods), path_to_text(game), std::nullopt};
    const auto written = write_settings(settings_folder, stored);
    ASSERT_TRUE(written) << written.error();
    const AppSettings loaded = load_settings(settings_folder);
    EXPECT_EQ(loaded.mods_dir, stored.mods_dir);
    EXPECT_EQ(loaded.zomboid_dir, stored.zomboid_dir);

    // A mod installation into the folder read back, and a roll-back when the new copy cannot
    // be moved in.
    const fs::path mods_read = path_from_text(*loaded.mods_dir);
    const auto installed =
        modupdate::install_archive(mods_read, "Vantorix", mod_archive("1.0"), platform::rename_folder);
    ASSERT_TRUE(installed) << installed.error();
    rename_calls = 0;
    const auto rolled_back =
        modupdate::install_archive(mods_read, "Vantorix", mod_archive("2.0"), move_in_failing);
    EXPECT_EQ(rolled_back.error(), "no se pudo instalar: held");
    EXPECT_EQ(modupdate::read_installed_version(mods_read, "Vantorix"), "1.0");
    EXPECT_FALSE(platform::path_exists(mods_read / ".Vantorix.old"));
    EXPECT_FALSE(platform::path_exists(mods_read / ".Vantorix.new"));

    // The companion's environment, from the settings read back.
    const fs::path app = root / "app";
    testing::install_test_companion(app, "vtx-companion", {"env:env.txt"});
    const auto sink = std::make_shared<testing::RecordingSink>();
    const CompanionHost host{std::make_shared<SidecarState>(), sink, app, app,
                             {"vtx-companion", "Vantorix"}};
    const auto started = start_companion(host, loaded);
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(sink->wait_for_count("companion-stopped", 1));
    stop_companion(host);
    const fs::path product = game / "Lua" / "Vantorix";
    EXPECT_EQ(testing::companion_variables(app / "env.txt"),
              (std::vector<std::string>{
                  "VTX_LINK_DIR=" + path_to_text(product / "link"),
                  "VTX_CONFIG_PATH=" + path_to_text(product / "companion-config.json")}));
  }
}

}  // namespace
}  // namespace vantorix
