/*
 * Checks how settings become text and back, and how they are loaded, saved and updated on disk.
 * The file tests work on strings alone, through serialize_settings and parse_settings. The store
 * tests redirect XDG_CONFIG_HOME into a temporary folder and go through app_folder(), so that
 * variable must be set before the folder is worked out. update_folders joins the parts: it changes
 * the shared SettingsState, writes the file and returns the new settings or the system's error
 * text.
 */
#include "settings/settings_store.hpp"

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace vantorix {
namespace {

using testing::read_test_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_test_file;

// The application's own settings folder, worked out as the shell does.
std::filesystem::path app_folder() {
  // Worked out anew on each call, so it follows whatever XDG_CONFIG_HOME holds at that moment.
  return settings_folder("com.kelmvora.vantorix");
}

// Points the application data folder into a temporary folder.
struct SettingsFolder {
  // root is declared before config because the variable takes its path, and it outlives the
  // variable.
  TempDir root;
  ScopedEnv config{"XDG_CONFIG_HOME", root.path().string()};
  std::filesystem::path folder() const { return root / "com.kelmvora.vantorix"; }
  std::filesystem::path file() const { return folder() / "settings.json"; }
};

TEST(SettingsFile, IsWrittenInTheFiveLineForm) {
  const struct {
    AppSettings settings;
    std::string text;
  } cases[] = {
      {{}, "{\n  \"mods_dir\": null,\n  \"zomboid_dir\": null,\n  \"port\": null\n}"},
      {{"C:\\M", std::nullopt, std::nullopt},
       "{\n  \"mods_dir\": \"C:\\\\M\",\n  \"zomboid_dir\": null,\n  \"port\": null\n}"},
      {{"say \"hi\"\t\x01\x7F", "D:\\Jes\xC3\xBAs\\\xF0\x9F\x8E\xAE", 0},
       "{\n  \"mods_dir\": \"say \\\"hi\\\"\\t\\u0001\x7F\",\n"
       "  \"zomboid_dir\": \"D:\\\\Jes\xC3\xBAs\\\\\xF0\x9F\x8E\xAE\",\n  \"port\": 0\n}"},
      {{"", "  x  ", 65535},
       "{\n  \"mods_dir\": \"\",\n  \"zomboid_dir\": \"  x  \",\n  \"port\": 65535\n}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(serialize_settings(c.settings), c.text);
    EXPECT_EQ(parse_settings(c.text), c.settings) << c.text;
  }
}

TEST(SettingsFile, IsReadInAnyLayoutIgnoringUnknownKeys) {
  const struct {
    std::string_view text;
    AppSettings settings;
  } cases[] = {
      {"{}", {}},
      {" \r\n\t{ } \n", {}},
      {R"({"port":8080,"mods_dir":"C:\\M"})", {"C:\\M", std::nullopt, 8080}},
      {R"({"mods_dir":null,"zomboid_dir":null,"port":null})", {}},
      {R"({"zomboid_dir":"","extra":{"a":[1,2,{"b":null}]},"port":0})", {std::nullopt, "", 0}},
      {R"({"mods_dir":"\u00e9\ud83c\udfae"})", {"\xC3\xA9\xF0\x9F\x8E\xAE", std::nullopt, std::nullopt}},
      {R"({"port":65535})", {std::nullopt, std::nullopt, 65535}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_settings(c.text), c.settings) << c.text;
}

TEST(SettingsFile, AnyFlawMakesTheWholeFileInvalid) {
  // Most bad ports stand beside a good "mods_dir" to show that nothing is salvaged from a flawed
  // file. A port must be written as a plain whole number: -0, 80.0 and 8e3 are refused although
  // their values would fit. 65536 is one above the range.
  const std::string_view cases[] = {
      // What the document reader refuses (its own table has the rest).
      R"({"mods_dir": })",
      "\xEF\xBB\xBF{\"mods_dir\":\"x\"}",
      R"({"mods_dir":"x","extra":[{"a":1,"a":1}]})",
      // What the settings file refuses itself.
      "[]",
      R"("C:\\M")",
      R"({"mods_dir":5})",
      R"({"zomboid_dir":true})",
      R"({"mods_dir":["x"]})",
      R"({"mods_dir":"x","port":70000})",
      R"({"mods_dir":"x","port":65536})",
      R"({"mods_dir":"x","port":-1})",
      R"({"mods_dir":"x","port":-0})",
      R"({"mods_dir":"x","port":80.5})",
      R"({"mods_dir":"x","port":80.0})",
      R"({"mods_dir":"x","port":8e3})",
      R"({"mods_dir":"x","port":"8080"})",
      R"({"mods_dir":"x","port":18446744073709551616})",
  };
  for (const auto& text : cases) EXPECT_EQ(parse_settings(text), std::nullopt) << text;
}

TEST(SettingsStore, LoadGivesDefaultsForMissingOrInvalidFilesAndNeverWrites) {
  SettingsFolder settings;
  EXPECT_EQ(load_settings(app_folder()), AppSettings{});
  // Loading must not create the folder as a side effect.
  EXPECT_FALSE(std::filesystem::exists(settings.folder()));

  write_test_file(settings.file(), R"({"mods_dir":"C:\\M","port":70000})");
  // The valid "mods_dir" is lost along with the bad port, and the next line shows that the file
  // keeps its text, so a user can still correct it by hand.
  EXPECT_EQ(load_settings(app_folder()), AppSettings{});
  EXPECT_EQ(read_test_file(settings.file()), R"({"mods_dir":"C:\\M","port":70000})");

  write_test_file(settings.file(), R"({"port":8080,"zomboid_dir":"Z","old":1})");
  EXPECT_EQ(load_settings(app_folder()), (AppSettings{std::nullopt, "Z", 8080}));
}

TEST(SettingsStore, FallsBackToTheWorkingFolderWithoutAnApplicationDataFolder) {
  TempDir work;
  // The working folder belongs to the whole process, so it is put back at the end, before work is
  // removed.
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(work.path());
  {
    // Both variables have to go, because HOME is the next place to look once XDG_CONFIG_HOME is
    // missing.
    ScopedEnv no_config("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnv no_home("HOME", std::nullopt);
    // The account database may still name a home folder; only without one is "." used.
    if (app_folder() == ".") {
      // Writing only inside this branch keeps the test away from the settings in a real home
      // folder.
      ASSERT_TRUE(write_settings(app_folder(), {"C:\\M", std::nullopt, std::nullopt}));
      EXPECT_TRUE(std::filesystem::exists(work / "settings.json"));
      EXPECT_EQ(load_settings(app_folder()).mods_dir, "C:\\M");
    }
  }
  std::filesystem::current_path(previous);
}

TEST(SettingsStore, UpdateFoldersFiltersBlanksKeepsThePortAndWritesTheFile) {
  SettingsFolder settings;
  // Text made of white space alone is stored as unset, and that includes the wide space U+3000 and
  // the no-break space U+00A0. U+200B does not count as white space and is kept. Other text keeps
  // its outer spaces, since blanks are tested for but not trimmed.
  const struct {
    std::optional<std::string> given;
    std::optional<std::string> stored;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"\t\u3000\u00A0\n", std::nullopt},
      {"  C:\\Mods  ", "  C:\\Mods  "},
      {"\u200B", "\u200B"},
  };
  // Starts with old folders and a port: the folders must be replaced, while 8080 must survive each
  // update, as update_folders is not given a port.
  SettingsState state({"old mods", "old game", 8080});
  for (const auto& c : cases) {
    const auto saved = update_folders(state, app_folder(), c.given, "Z");
    ASSERT_TRUE(saved) << saved.error();
    const AppSettings expected{c.stored, "Z", 8080};
    // The same settings must appear in the returned value, in memory and in the file.
    EXPECT_EQ(*saved, expected);
    EXPECT_EQ(state.copy(), expected);
    EXPECT_EQ(load_settings(app_folder()), expected);
  }
  // An absent folder clears the stored one instead of leaving it unchanged.
  ASSERT_TRUE(update_folders(state, app_folder(), std::nullopt, std::nullopt));
  EXPECT_EQ(read_test_file(settings.file()),
            "{\n  \"mods_dir\": null,\n  \"zomboid_dir\": null,\n  \"port\": 8080\n}");
}

TEST(SettingsStore, FirstSaveCreatesTheFolderWithItsParents) {
  TempDir root;
  // Neither "a" nor "b" exists yet, so three levels of folders have to be created.
  ScopedEnv config("XDG_CONFIG_HOME", (root / "a" / "b").string());
  ASSERT_TRUE(write_settings(app_folder(), {"C:\\M", std::nullopt, std::nullopt}));
  EXPECT_EQ(read_test_file(root / "a" / "b" / "com.kelmvora.vantorix" / "settings.json"),
            "{\n  \"mods_dir\": \"C:\\\\M\",\n  \"zomboid_dir\": null,\n  \"port\": null\n}");
}

TEST(SettingsStore, FailedWritesReturnTheSystemTextAndKeepTheNewValuesInMemory) {
  SettingsFolder settings;
  const std::string original = R"({"mods_dir":"before"})";
  write_test_file(settings.file(), original);

  // The temporary file cannot be created: "settings.json" stays as it was.
  std::filesystem::create_directories(settings.folder() / "settings.json.tmp" / "x");
  // Loads "before" from the file, so the later "after" in memory can only come from the update.
  SettingsState state(load_settings(app_folder()));
  auto saved = update_folders(state, app_folder(), "after", std::nullopt);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Is a directory (os error 21)");
  // Memory takes the new value even though the write failed, so from here on it differs from the
  // file.
  EXPECT_EQ(state.copy().mods_dir, "after");
  EXPECT_EQ(read_test_file(settings.file()), original);

  // The rename cannot replace "settings.json": the temporary file stays behind.
  std::filesystem::remove_all(settings.folder());
  // A folder now stands where the file belongs. Writing the temporary file works, and the rename
  // onto a folder is what fails.
  std::filesystem::create_directories(settings.file() / "x");
  saved = update_folders(state, app_folder(), "again", std::nullopt);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Is a directory (os error 21)");
  EXPECT_EQ(state.copy().mods_dir, "again");
  // The temporary file left behind is complete: it parses and holds the new value.
  EXPECT_EQ(parse_settings(read_test_file(settings.folder() / "settings.json.tmp"))->mods_dir,
            "again");

  // The folder cannot be created because a file is in the way.
  TempDir root;
  write_test_file(root / "blocked", "");
  // Overrides the variable set by settings above, and is undone before it because it was declared
  // later.
  ScopedEnv config("XDG_CONFIG_HOME", (root / "blocked").string());
  const auto written = write_settings(app_folder(), {});
  ASSERT_FALSE(written);
  // Error 20 is ENOTDIR on Linux: "blocked" is a file in the middle of the path, so no folder can
  // be made below it.
  EXPECT_EQ(written.error(), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace vantorix
