#include "selfupdate/self_update_install.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <map>

#include "selfupdate/posix_fixtures.hpp"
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

// An installed application folder, as the release tool packs it.
class AppInstallTest : public ::testing::Test {
 protected:
  void SetUp() override { write_app_folder(app_, "0.3.0"); }

  void expect_old_version_intact() {
    EXPECT_EQ(run_program(executable_), "shell 0.3.0\n");
    EXPECT_EQ(run_program(app_ / "vtx-companion"), "companion 0.3.0\n");
    EXPECT_EQ(read_test_file(app_ / "public" / "old.css"), "p {}");
    EXPECT_FALSE(fs::exists(staging_));
    EXPECT_FALSE(fs::exists(aside_));
  }

  TempDir root_;
  fs::path app_ = root_ / "opt" / "vantorix";
  fs::path executable_ = app_ / "vantorix_app";
  fs::path staging_ = root_ / "opt" / ".vantorix.new";
  fs::path aside_ = root_ / "opt" / ".vantorix.old";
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
  EXPECT_FALSE(fs::exists(staging_));
  EXPECT_FALSE(fs::exists(aside_));
  // Still an installed copy, so the next update finds it.
  EXPECT_EQ(read_test_file(app_ / selfupdate::kInstallationMarker), "installed");
}

// A package unpacked among the player's own files (the package has no top-level folder) is
// no installation: its folder is never exchanged, and nothing is written beside it.
TEST(AppInstallRefusalTest, AFolderWithoutTheMarkerIsLeftAsItIs) {
  TempDir root;
  const fs::path downloads = root / "Downloads";
  write_app_folder(downloads, "0.3.0");
  write_test_file(downloads / "tax-return.pdf", "%PDF");
  write_test_file(downloads / "photos" / "beach.jpg", "JFIF");
  const fs::path elsewhere = root / "elsewhere";
  write_test_file(elsewhere, "installed");

  const std::vector<std::pair<std::string, std::function<void()>>> cases = {
      {"no marker", [] {}},
      {"the marker is a link", [&] {
         fs::create_symlink(elsewhere, downloads / selfupdate::kInstallationMarker);
       }},
  };
  for (const auto& [what, unmark] : cases) {
    SCOPED_TRACE(what);
    fs::remove(downloads / selfupdate::kInstallationMarker);
    unmark();
    const auto before = tree_listing(root.path());
    const auto installed = install_update(make_zip(app_package_entries("0.3.1")),
                                          downloads / "vantorix_app", "0.3.1");
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "esta copia de Vantorix no esta instalada (" +
                                     downloads.string() +
                                     "): instalala primero con instalar.sh, que esta en la "
                                     "misma carpeta, y abre Vantorix desde el menu de "
                                     "aplicaciones");
    EXPECT_EQ(tree_listing(root.path()), before);
    EXPECT_EQ(run_program(downloads / "vantorix_app"), "shell 0.3.0\n");
  }
}

TEST_F(AppInstallTest, LeftoversOfAnInterruptedUpdateDoNotLeakIn) {
  write_test_file(staging_ / "vantorix_app", "half-unpacked");
  write_test_file(staging_ / "stray", "x");
  write_test_file(aside_ / "vantorix_app", "set aside");
  const auto installed = install_update(make_zip(new_version_), executable_, "0.3.1");
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(run_program(executable_), "shell 0.3.1\n");
  EXPECT_FALSE(fs::exists(app_ / "stray"));
  EXPECT_FALSE(fs::exists(staging_));
  EXPECT_FALSE(fs::exists(aside_));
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
