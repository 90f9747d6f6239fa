#include "selfupdate/self_update_install.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "selfupdate/installation_marker.hpp"
#include "selfupdate/posix_fixtures.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace vantorix::testing {
namespace {

namespace fs = std::filesystem;
using selfupdate::AfterInstall;
using selfupdate::install_update;

// Every path below `root` with its kind and, for files, their bytes.
std::map<std::string, std::string> tree_listing(const fs::path& root) {
  std::map<std::string, std::string> listing;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const auto name = fs::relative(entry.path(), root).string();
    listing[name] = entry.is_symlink()     ? "link to " + fs::read_symlink(entry).string()
                    : entry.is_directory() ? "folder"
                                           : read_test_file(entry.path());
  }
  return listing;
}

// The names in a folder.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

// What an earlier instalar.sh wrote: a marker that names no folder.
constexpr std::string_view kEarlierMarker =
    "Carpeta instalada por instalar.sh; las actualizaciones de Vantorix la reemplazan entera.\n";

// An installed application folder, as the release tool packs it.
class AppInstallTest : public ::testing::Test {
 protected:
  void SetUp() override { write_app_folder(app_, "0.3.0"); }

  void expect_old_version_intact() {
    EXPECT_EQ(run_program(executable_), "shell 0.3.0\n");
    EXPECT_EQ(run_program(app_ / "vtx-companion"), "companion 0.3.0\n");
    EXPECT_EQ(read_test_file(app_ / "public" / "old.css"), "p {}");
    expect_nothing_beside();
  }

  // Beside the application folder only the lock that it shares with instalar.sh: no staging
  // or set-aside folder stays.
  void expect_nothing_beside() {
    EXPECT_EQ(names_in(root_ / "opt"), (std::set<std::string>{"vantorix", ".vantorix.lock"}));
  }

  TempDir root_;
  fs::path app_ = root_ / "opt" / "vantorix";
  fs::path executable_ = app_ / "vantorix_app";
  std::vector<ZipEntry> new_version_ = app_package_entries("0.3.1");
};

TEST_F(AppInstallTest, SwapsTheNewVersionIn) {
  const auto installed = install_update(make_zip(new_version_), executable_, "0.3.1");
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(*installed, AfterInstall::restart_when_asked);
  EXPECT_EQ(run_program(executable_), "shell 0.3.1\n");
  EXPECT_EQ(run_program(app_ / "vtx-companion"), "companion 0.3.1\n");
  EXPECT_EQ(read_test_file(app_ / "public" / "index.html"), "<p>0.3.1</p>");
  EXPECT_EQ(fs::status(app_ / "public" / "index.html").permissions(), fs::perms(0644));
  // The folder is replaced whole: nothing of the old version stays behind.
  EXPECT_FALSE(fs::exists(app_ / "public" / "old.css"));
  expect_nothing_beside();
  // The new folder is marked as an installed copy in turn, so the next update goes through.
  const auto again = install_update(make_zip(app_package_entries("0.3.2")), executable_, "0.3.2");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(run_program(executable_), "shell 0.3.2\n");
}

// An installation made by an earlier instalar.sh, whose marker names no folder, is updated
// where that script installs, and the update binds the marker to the new folder.
TEST(AppInstallMarkerTest, AnEarlierMarkerCountsWhereInstalarShInstalls) {
  TempDir root;
  const fs::path app = root / "datos" / "vantorix" / "app";
  write_app_folder(app, "0.3.0");
  write_test_file(app / selfupdate::kInstallationMarker, kEarlierMarker);
  {
    const ScopedEnv data("XDG_DATA_HOME", (root / "datos").string());
    const auto installed = install_update(make_zip(app_package_entries("0.3.1")),
                                          app / "vantorix_app", "0.3.1");
    ASSERT_TRUE(installed) << installed.error();
  }
  // From here on the marker names the folder itself, wherever the data folder is.
  const ScopedEnv data("XDG_DATA_HOME", (root / "elsewhere").string());
  const auto again =
      install_update(make_zip(app_package_entries("0.3.2")), app / "vantorix_app", "0.3.2");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(run_program(app / "vantorix_app"), "shell 0.3.2\n");
}

// A package unpacked among the player's own files (the package has no top-level folder) is
// no installation: its folder is never exchanged, and nothing is written beside it. Nor is a
// folder that the player filled with a copy of an installation (cp -a app/. ~/Juegos/),
// whose marker names the installation, not this folder.
TEST(AppInstallRefusalTest, AFolderThatNoMarkerNamesIsLeftAsItIs) {
  TempDir root;
  const fs::path installed = root / "datos" / "vantorix" / "app";
  write_app_folder(installed, "0.3.0");
  const fs::path games = root / "Juegos";
  write_app_folder(games, "0.3.0");
  write_test_file(games / "partida.sav", "mi partida");
  write_test_file(games / "fotos" / "playa.jpg", "JFIF");
  const fs::path elsewhere = root / "elsewhere";
  write_test_file(elsewhere, "installed");
  const std::string copied_marker = read_test_file(installed / selfupdate::kInstallationMarker);
  const ScopedEnv data("XDG_DATA_HOME", (root / "datos").string());

  const std::vector<std::pair<std::string, std::function<void()>>> cases = {
      {"no marker", [] {}},
      {"the marker is a link", [&] {
         fs::create_symlink(elsewhere, games / selfupdate::kInstallationMarker);
       }},
      {"a copy of the installation's marker", [&] {
         write_test_file(games / selfupdate::kInstallationMarker, copied_marker);
       }},
      {"an earlier instalar.sh's marker away from where it installs", [&] {
         write_test_file(games / selfupdate::kInstallationMarker, kEarlierMarker);
       }},
  };
  for (const auto& [what, mark] : cases) {
    SCOPED_TRACE(what);
    fs::remove(games / selfupdate::kInstallationMarker);
    mark();
    const auto before = tree_listing(root.path());
    const auto updated = install_update(make_zip(app_package_entries("0.3.1")),
                                        games / "vantorix_app", "0.3.1");
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error(), "esta copia de Vantorix no esta instalada (" + games.string() +
                                   "): instalala primero con instalar.sh, que esta en la misma "
                                   "carpeta, y abre Vantorix desde el menu de aplicaciones");
    EXPECT_EQ(tree_listing(root.path()), before);
    EXPECT_EQ(run_program(games / "vantorix_app"), "shell 0.3.0\n");
  }
}

// Runs cut off, of this version (a unique name) or of an earlier one (a fixed name), leave
// nothing that leaks in or stays.
TEST_F(AppInstallTest, LeftoversOfInterruptedRunsDoNotLeakIn) {
  for (const char* leftover :
       {".vantorix.new", ".vantorix.new-Ab3dE9", ".vantorix.old", ".vantorix.old-Ab3dE9"}) {
    write_test_file(root_ / "opt" / leftover / "vantorix_app", "half-unpacked");
    write_test_file(root_ / "opt" / leftover / "stray", "x");
  }
  const auto installed = install_update(make_zip(new_version_), executable_, "0.3.1");
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(run_program(executable_), "shell 0.3.1\n");
  EXPECT_FALSE(fs::exists(app_ / "stray"));
  expect_nothing_beside();
}

// instalar.sh holds the installation's lock through flock(1) while it installs: the update
// waits for it, then installs over what the script put in place.
TEST_F(AppInstallTest, WaitsForTheInstallScriptsLock) {
  const fs::path held = root_ / "held";
  const fs::path released = root_ / "released";
  const std::string script = "flock " + quoted(root_ / "opt" / ".vantorix.lock") +
                             " sh -c 'touch " + held.string() + "; sleep 1; touch " +
                             released.string() + "' &";
  ASSERT_EQ(std::system(script.c_str()), 0);
  for (int wait = 0; wait < 1000 && !fs::exists(held); ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(held)) << "flock did not take the lock";

  const auto installed = install_update(make_zip(new_version_), executable_, "0.3.1");
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_TRUE(fs::exists(released)) << "the update ran while the script held the lock";
  EXPECT_EQ(run_program(executable_), "shell 0.3.1\n");
}

TEST_F(AppInstallTest, AFailurePartWayLeavesTheOldInstallationRunnable) {
  auto corrupted = make_zip(new_version_);
  corrupted[corrupted.find("<p>0.3.1</p>")] ^= 0x20;  // the last entry fails its CRC-32
  auto not_executable = new_version_;
  not_executable[0].mode = 0644;

  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"not an archive", "MZ this is no zip", "unreadable archive: "},
      {"damaged entry", corrupted, ""},
      {"path outside the folder",
       make_zip({{.name = "vantorix_app", .content = "x", .mode = 0755},
                 {.name = "../../evil", .content = "x"}}),
       "the archive holds a path outside its folder: ../../evil"},
      {"link entry",
       make_zip({{.name = "vantorix_app", .content = "/bin/sh", .mode = S_IFLNK | 0777}}),
       "the archive holds a link: vantorix_app"},
      {"no shell in it", make_zip({{.name = "vtx-companion", .content = "c", .mode = 0755}}),
       "the package holds no executable vantorix_app"},
      {"shell not executable", make_zip(not_executable), "the package holds no executable"},
      {"announces 3 GiB per entry", with_announced_size(make_zip(new_version_), 3u << 30),
       "the archive unpacks to more than its size limit"},
  };
  for (const auto& [what, package, error] : cases) {
    SCOPED_TRACE(what);
    const auto installed = install_update(package, executable_, "0.3.1");
    ASSERT_FALSE(installed);
    EXPECT_TRUE(installed.error().starts_with(error)) << installed.error();
    expect_old_version_intact();
  }
  EXPECT_FALSE(fs::exists(root_ / "evil"));
}

}  // namespace
}  // namespace vantorix::testing
