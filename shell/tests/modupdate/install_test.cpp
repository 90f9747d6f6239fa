#include "modupdate/install.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <chrono>
#include <optional>
#include <set>
#include <thread>

#include "modupdate/download.hpp"
#include "modupdate/installed_version.hpp"
#include "modupdate/mod_test_config.hpp"
#include "system/file_ops.hpp"
#include "process/launcher.hpp"
#include "system/path_text.hpp"
#include "system/system_error.hpp"
#include "support/https_test_server.hpp"
#include "support/process_support.hpp"
#include "support/temp_dir.hpp"
#include "support/user_folders.hpp"
#include "support/wine.hpp"
#include "support/zip_builder.hpp"

namespace vantorix::modupdate {
namespace {

namespace fs = std::filesystem;
using vantorix::testing::make_zip;
using vantorix::testing::read_test_file;
using vantorix::testing::TempDir;
using vantorix::testing::HttpsTestServer;
using vantorix::testing::write_test_file;
using vantorix::testing::ZipEntry;

constexpr const char* kLinkRefused =
    "Vantorix en la carpeta de mods es un enlace a otra carpeta, no una instalacion normal. "
    "Se deja como esta: actualizala desde donde apunta el enlace.";

// The names in a folder, sorted; what a player would see in it.
std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    names.push_back(entry.path().lexically_relative(folder).generic_string());
  std::sort(names.begin(), names.end());
  return names;
}

// The system's codes for a folder in use and for a file where a folder is to be made.
#ifdef _WIN32
constexpr int kBusy = ERROR_SHARING_VIOLATION;
constexpr int kFileInTheWay = ERROR_ALREADY_EXISTS;
#else
constexpr int kBusy = EBUSY;
constexpr int kFileInTheWay = ENOTDIR;
#endif

// The lock file that keeps installations into one mods folder apart; it stays there.
constexpr const char* kLockFile = ".Vantorix.lock";

std::vector<std::string> with_lock_file(std::vector<std::string> names) {
  names.push_back(kLockFile);
  std::sort(names.begin(), names.end());
  return names;
}

class InstallTest : public ::testing::Test {
 protected:
  // Serves the archive and a manifest that names it with its digest.
  void publish(const std::vector<ZipEntry>& entries, const std::string& version = "2.0") {
    publish_archive(make_zip(entries), version);
  }
  void publish_archive(const std::string& archive, const std::string& version = "2.0") {
    server.serve("/files/mod.zip", archive);
    server.serve("/vantorix/mod.json", R"({"version":")" + version + R"(","url":")" +
                                           server.url("/files/mod.zip") + R"(","sha256":")" +
                                           sha256_hex(archive) + R"("})");
  }
  Result<std::string> install() {
    SettingsState state(AppSettings{platform::path_to_text(mods), std::nullopt, std::nullopt});
    return install_mod(state, testing::mod_test_config(server.base_url(), server.http_options()));
  }
  void install_old_version() {
    write_test_file(mods / "Vantorix" / "42" / "mod.info", "modversion=1.0\n");
    write_test_file(mods / "Vantorix" / "old-only.lua", "old");
  }

  TempDir root;
  fs::path mods = root / "Zomboid" / "mods";
  HttpsTestServer server;
};

const std::vector<ZipEntry> kFolderLayout = {
    {"Vantorix/42/mod.info", "modversion=2.0\n"},
    {"Vantorix/42/media/lua/client/main.lua", "print('2.0')"},
    {"README.txt", "not part of the mod"},
};

TEST_F(InstallTest, ReplacesTheInstalledMod) {
  install_old_version();
  publish(kFolderLayout);
  EXPECT_EQ(install(), "2.0");
  EXPECT_EQ(listing(mods), (std::vector<std::string>{
                               kLockFile, "Vantorix", "Vantorix/42", "Vantorix/42/media",
                               "Vantorix/42/media/lua", "Vantorix/42/media/lua/client",
                               "Vantorix/42/media/lua/client/main.lua", "Vantorix/42/mod.info"}));
  // The same version again replaces the folder anyway.
  write_test_file(mods / "Vantorix" / "stray.txt", "x");
  EXPECT_EQ(install(), "2.0");
  EXPECT_FALSE(fs::exists(mods / "Vantorix" / "stray.txt"));
}

TEST_F(InstallTest, FirstInstallCreatesTheModsFolder) {
  // The second layout: the archive's top is the mod folder itself.
  publish({{"42/mod.info", "modversion=3.1\n"}, {"42/media/a.txt", "a"}}, "3.1");
  EXPECT_EQ(install(), "3.1");
  EXPECT_EQ(read_installed_version(mods, "Vantorix"), "3.1");
  EXPECT_EQ(read_test_file(mods / "Vantorix" / "42" / "media" / "a.txt"), "a");
  EXPECT_EQ(listing(mods).size(), 6u);  // nothing besides the mod folder and the lock file
}

TEST_F(InstallTest, LeftoversOfAnEarlierRunDoNotDisturb) {
  install_old_version();
  write_test_file(mods / ".Vantorix.new" / "Vantorix" / "leftover.txt", "new leftover");
  write_test_file(mods / ".Vantorix.old" / "42" / "mod.info", "modversion=0.1\n");
  publish(kFolderLayout);
  EXPECT_EQ(install(), "2.0");
  EXPECT_FALSE(fs::exists(mods / ".Vantorix.new"));
  EXPECT_FALSE(fs::exists(mods / ".Vantorix.old"));
  EXPECT_FALSE(fs::exists(mods / "Vantorix" / "leftover.txt"));
  EXPECT_EQ(read_installed_version(mods, "Vantorix"), "2.0");
}

TEST_F(InstallTest, ALinkedModFolderIsLeftAsItIs) {
  if (vantorix::testing::running_under_wine())
    GTEST_SKIP() << "Wine's programs cannot make links (CreateSymbolicLinkW makes nothing)";
  const fs::path target = root / "dev" / "Vantorix";
  write_test_file(target / "42" / "mod.info", "modversion=0.9-dev\n");
  fs::create_directories(mods);
  fs::create_directory_symlink(target, mods / "Vantorix");
  publish(kFolderLayout);

  EXPECT_EQ(install().error(), kLinkRefused);
  EXPECT_TRUE(fs::is_symlink(mods / "Vantorix"));
  EXPECT_EQ(fs::read_symlink(mods / "Vantorix"), target);
  EXPECT_EQ(listing(target), (std::vector<std::string>{"42", "42/mod.info"}));
  EXPECT_EQ(read_installed_version(mods, "Vantorix"), "0.9-dev");
  EXPECT_EQ(listing(mods), (std::vector<std::string>{kLockFile, "Vantorix"}));
}

TEST_F(InstallTest, FailuresBeforeTheSwapLeaveTheModAsItWas) {
  install_old_version();
  const auto before = with_lock_file(listing(mods));

  publish({{"Vantorix/42/mod.info", "x"}, {"Vantorix/../../escape.txt", "x", ZIP_CM_STORE}});
  EXPECT_EQ(install().error(), "el archivo contiene una ruta sospechosa");
  EXPECT_EQ(listing(mods), before);  // the staging folder is gone again

  publish({{"Vantorix/42/mod.info", "x", ZIP_CM_DEFLATE, true}});
  EXPECT_EQ(install().error(), "No password provided");
  EXPECT_EQ(listing(mods), before);

  // Past the 4 GiB limit by what its entries announce.
  publish_archive(vantorix::testing::with_announced_size(make_zip(kFolderLayout), 3u << 30));
  EXPECT_EQ(install().error(), "el archivo es demasiado grande al descomprimir");
  EXPECT_EQ(listing(mods), before);

  server.serve("/files/mod.zip", "tampered");
  EXPECT_EQ(install().error(), "el archivo descargado no coincide con el del servidor");
  EXPECT_EQ(listing(mods), before);

  server.serve("/vantorix/mod.json", "{}", 503);
  EXPECT_EQ(install().error(), "el servidor respondio 503 Service Unavailable");
  EXPECT_EQ(listing(mods), before);
}

TEST_F(InstallTest, NoModsFolderAndAnUnwritableOne) {
  VTX_SKIP_UNLESS_USER_FOLDERS_DISPOSABLE();
  publish(kFolderLayout);
  {
    const vantorix::testing::UserFolders no_game_folder;
    SettingsState state{AppSettings{}};
    EXPECT_EQ(install_mod(state, testing::mod_test_config(server.base_url(), server.http_options())).error(),
              "no se encuentra la carpeta de mods: eligela en Ajustes");
  }
  write_test_file(root / "Zomboid", "a file where the game folder should be");
  EXPECT_EQ(install().error(),
            "no se puede escribir en mods: " + platform::os_error_text(kFileInTheWay));
}

// Renames that fail on the chosen calls, as a folder in use fails; the others are real.
int rename_calls = 0;
std::set<int> failing_calls;
Status rename_failing(const fs::path& from, const fs::path& to,
                      const platform::WaitingForRelease&, const std::stop_token&) {
  if (failing_calls.contains(++rename_calls)) return fail(platform::os_error_text(kBusy));
  return platform::rename_folder(from, to);
}
Status install_failing(const fs::path& mods, const std::string& archive, std::set<int> failing) {
  rename_calls = 0;
  failing_calls = std::move(failing);
  return install_archive(mods, "Vantorix", archive, rename_failing);
}

TEST_F(InstallTest, ModFolderThatCannotBeMovedAside) {
  install_old_version();
  const auto before = listing(mods / "Vantorix");
  const auto result = install_failing(mods, make_zip(kFolderLayout), {1});
  EXPECT_EQ(result.error(),
            "no se pudo apartar la version instalada (\u00BFesta el juego abierto?): " +
                platform::os_error_text(kBusy));
  EXPECT_EQ(listing(mods / "Vantorix"), before);
  // The unpacked archive waits in staging for the next installation.
  EXPECT_EQ(read_test_file(mods / ".Vantorix.new" / "Vantorix" / "42" / "mod.info"),
            "modversion=2.0\n");
}

TEST_F(InstallTest, AFailedMoveInPutsThePreviousCopyBack) {
  install_old_version();
  const auto before = with_lock_file(listing(mods));
  // Aside succeeds, moving in fails.
  const auto result = install_failing(mods, make_zip(kFolderLayout), {2});
  EXPECT_EQ(result.error(), "no se pudo instalar: " + platform::os_error_text(kBusy));
  EXPECT_EQ(rename_calls, 3);  // and the copy moved aside came back
  EXPECT_EQ(listing(mods), before);
}

TEST_F(InstallTest, TheOnlyCopyOfTheInstalledVersionIsNeverRemoved) {
  const std::string busy = platform::os_error_text(kBusy);
  const std::string kept = "no se pudo instalar: " + busy +
                           ". La version anterior sigue en .Vantorix.old y se recuperara en la "
                           "proxima instalacion.";
  const std::string good = make_zip(kFolderLayout);
  const std::string bad = make_zip({{"../escape", "x"}});
  // Each case starts with version 1.0 installed or, as a run cut off between its two
  // renames or one whose way back failed leaves it, only at .Vantorix.old. The renames are
  // counted from 1 as they happen: the way back of that copy (when it is aside), the
  // set-aside (when a copy is installed), the move-in, the way back after a failed move-in.
  struct Case {
    const char* what;
    bool only_aside;
    std::string archive;
    std::set<int> failing;
    std::string error;  // empty: success
    std::optional<std::string> installed_after;
    std::optional<std::string> aside_after;
  };
  const Case cases[] = {
      {"installed; the move-in and its way back fail", false, good, {2, 3}, kept, {}, "1.0"},
      {"aside; it comes back, then the installation", true, good, {}, "", "2.0", {}},
      {"aside; it comes back, then the extraction fails", true, bad, {},
       "el archivo contiene una ruta sospechosa", "1.0", {}},
      {"aside; it comes back, then the move-in fails", true, good, {3},
       "no se pudo instalar: " + busy, "1.0", {}},
      {"aside; it cannot come back, the installation succeeds", true, good, {1}, "", "2.0", {}},
      {"aside; it cannot come back, the extraction fails", true, bad, {1},
       "el archivo contiene una ruta sospechosa", {}, "1.0"},
      {"aside; the move-in fails, the copy comes back", true, good, {1, 2},
       "no se pudo instalar: " + busy, "1.0", {}},
      {"aside; nothing can move", true, good, {1, 2, 3}, kept, {}, "1.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(mods);
    write_test_file(mods / (c.only_aside ? ".Vantorix.old" : "Vantorix") / "42" / "mod.info",
                    "modversion=1.0\n");
    const auto installed = install_failing(mods, c.archive, c.failing);
    EXPECT_EQ(installed ? "" : installed.error(), c.error);
    EXPECT_EQ(read_installed_version(mods, "Vantorix"), c.installed_after);
    EXPECT_EQ(read_installed_version(mods, ".Vantorix.old"), c.aside_after);
    EXPECT_FALSE(fs::exists(mods / ".Vantorix.new"));
  }
  // The next installation, its renames all working, brings the copy left aside back and
  // replaces it.
  const auto next = install_failing(mods, good, {});
  EXPECT_TRUE(next) << next.error();
  EXPECT_EQ(read_installed_version(mods, "Vantorix"), "2.0");
  EXPECT_FALSE(fs::exists(mods / ".Vantorix.old"));
}

#ifdef __linux__
// The files below `folder` that the kernel has not yet given a place on the disk (an extent
// still delayed or of unknown place): those a power cut would leave empty. Nothing where
// the file system cannot say.
std::optional<std::vector<std::string>> files_not_on_disk(const fs::path& folder) {
  constexpr unsigned kExtents = 16;
  std::vector<std::uint64_t> buffer((sizeof(fiemap) + kExtents * sizeof(fiemap_extent)) / 8 + 1);
  std::vector<std::string> pending;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file() || entry.file_size() == 0) continue;
    std::fill(buffer.begin(), buffer.end(), 0);
    auto* map = reinterpret_cast<fiemap*>(buffer.data());
    map->fm_length = FIEMAP_MAX_OFFSET;
    map->fm_extent_count = kExtents;  // and no FIEMAP_FLAG_SYNC, which would sync the file
    const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
    const bool mapped = fd >= 0 && ::ioctl(fd, FS_IOC_FIEMAP, map) == 0;
    if (fd >= 0) ::close(fd);
    if (!mapped) return std::nullopt;
    for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
      if (map->fm_extents[i].fe_flags & (FIEMAP_EXTENT_DELALLOC | FIEMAP_EXTENT_UNKNOWN)) {
        pending.push_back(entry.path().lexically_relative(folder).generic_string());
        break;
      }
    }
  }
  return pending;
}

// What the staging folder held on the disk when the first rename of the swap began.
std::optional<std::vector<std::string>> pending_at_swap;
fs::path staging_checked;
Status rename_checking_staging(const fs::path& from, const fs::path& to,
                               const platform::WaitingForRelease& waiting,
                               const std::stop_token& stop) {
  if (!pending_at_swap) pending_at_swap = files_not_on_disk(staging_checked);
  return platform::rename_folder(from, to, waiting, stop);
}

TEST_F(InstallTest, TheUnpackedFilesAreOnTheDiskBeforeTheSwap) {
  install_old_version();
  std::vector<ZipEntry> entries{{"Vantorix/42/mod.info", "modversion=2.0\n"}};
  for (int i = 0; i < 20; ++i)
    entries.push_back({"Vantorix/42/media/f" + std::to_string(i) + ".lua",
                       std::string(20000, static_cast<char>('a' + i)), ZIP_CM_STORE});
  staging_checked = mods / ".Vantorix.new";
  pending_at_swap.reset();
  if (!files_not_on_disk(mods)) GTEST_SKIP() << "this file system cannot tell (no FIEMAP)";

  const auto installed =
      install_archive(mods, "Vantorix", make_zip(entries), rename_checking_staging);
  ASSERT_TRUE(installed) << installed.error();
  ASSERT_TRUE(pending_at_swap);
  EXPECT_EQ(*pending_at_swap, std::vector<std::string>{});
  EXPECT_EQ(read_installed_version(mods, "Vantorix"), "2.0");
}
#endif

#ifdef _WIN32
// A file of the installed mod held open without delete sharing, as the game or a virus
// scanner holds one: the installation waits up to ten seconds for it, then fails with the
// system's text and the installed copy as it was.
TEST_F(InstallTest, AModFileHeldOpenIsWaitedForUpToTenSeconds) {
  using namespace std::chrono_literals;
  struct Case {
    const char* what;
    std::optional<std::chrono::seconds> released_after;  // none: held throughout
  };
  const Case cases[] = {{"released after two seconds", 2s}, {"held throughout", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(mods);
    install_old_version();
    const auto before = listing(mods / "Vantorix");
    // Windows refuses to rename a folder while one of its files is open so; Wine 8 renames
    // it anyway and refuses only while the folder itself is open so: both are held.
    const HANDLE held[] = {
        CreateFileW(platform::long_path(mods / "Vantorix" / "old-only.lua").c_str(), GENERIC_READ,
                    FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr),
        CreateFileW(platform::long_path(mods / "Vantorix").c_str(), GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
    for (const HANDLE handle : held) ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    const auto let_go = [&] {
      for (const HANDLE handle : held) CloseHandle(handle);
    };
    std::thread release([&] {
      if (!c.released_after) return;
      std::this_thread::sleep_for(*c.released_after);
      let_go();
    });
    bool told_waiting = false;  // the page's progress line says that it waits
    const platform::WorkControl control{
        .progress = [&](const platform::WorkProgress& progress) {
          told_waiting = told_waiting || progress.waiting;
        }};
    const auto start = std::chrono::steady_clock::now();
    const auto installed = install_archive(mods, "Vantorix", make_zip(kFolderLayout),
                                           platform::rename_folder, control);
    const auto waited = std::chrono::steady_clock::now() - start;
    release.join();
    EXPECT_TRUE(told_waiting);
    if (c.released_after) {
      EXPECT_TRUE(installed) << installed.error();
      EXPECT_EQ(read_installed_version(mods, "Vantorix"), "2.0");
      EXPECT_FALSE(fs::exists(mods / ".Vantorix.new"));
    } else {
      let_go();
      EXPECT_GE(waited, 10s);
      ASSERT_FALSE(installed);
      const std::string prefix = "no se pudo apartar la version instalada (\u00BFesta el juego abierto?): ";
      const std::string held_texts[] = {platform::os_error_text(ERROR_SHARING_VIOLATION),
                                        platform::os_error_text(ERROR_ACCESS_DENIED)};
      EXPECT_TRUE(installed.error() == prefix + held_texts[0] ||
                  installed.error() == prefix + held_texts[1])
          << installed.error();
      EXPECT_EQ(listing(mods / "Vantorix"), before);
    }
    EXPECT_FALSE(fs::exists(mods / ".Vantorix.old"));
  }
}
#endif

// Two versions of a mod with many files, so that two installations at once overlap.
constexpr int kFiles = 150;
std::string version_archive(char version) {
  std::vector<ZipEntry> entries{
      {"Vantorix/42/mod.info", std::string("modversion=") + version + "\n"}};
  for (int i = 0; i < kFiles; ++i) {
    const std::string number = std::to_string(i);
    entries.push_back(
        {"Vantorix/42/media/lua/f" + number + ".lua", version + number, ZIP_CM_STORE});
  }
  return make_zip(entries);
}

// The installed mod is one whole version, and nothing else lies in the mods folder.
void expect_one_whole_version(const fs::path& mods) {
  const auto version = read_installed_version(mods, "Vantorix");
  ASSERT_TRUE(version == "A" || version == "B") << version.value_or("none");
  const fs::path media = mods / "Vantorix" / "42" / "media" / "lua";
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(media)) {
    ++files;
    const std::string name = entry.path().stem().string();  // f<i>
    EXPECT_EQ(read_test_file(entry.path()), *version + name.substr(1)) << name;
  }
  EXPECT_EQ(files, static_cast<std::size_t>(kFiles));
  // The lock file, four folders, the descriptor and the files.
  EXPECT_EQ(listing(mods).size(), 1u + 4u + 1u + kFiles);
}

constexpr int kRounds = 30;

TEST_F(InstallTest, TwoInstallationsInOneProcessRunOneAfterTheOther) {
  const std::string archives[] = {version_archive('A'), version_archive('B')};
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    Status results[2];
    std::thread first([&] {
      results[0] = install_archive(mods, "Vantorix", archives[0], platform::rename_folder);
    });
    results[1] = install_archive(mods, "Vantorix", archives[1], platform::rename_folder);
    first.join();
    EXPECT_TRUE(results[0]) << results[0].error();
    EXPECT_TRUE(results[1]) << results[1].error();
    expect_one_whole_version(mods);
  }
}

TEST_F(InstallTest, TwoShellsInstallingAtOnceRunOneAfterTheOther) {
  const fs::path archives[] = {root / "A.zip", root / "B.zip"};
  write_test_file(archives[0], version_archive('A'));
  write_test_file(archives[1], version_archive('B'));
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    std::vector<platform::LaunchedProcess> children;
    for (const fs::path& archive : archives) {
      auto launched = platform::launch({VTX_INSTALL_CHILD,
                                        {{"VTX_INSTALL_MODS", mods.native()},
                                         {"VTX_INSTALL_ARCHIVE", archive.native()}}});
      ASSERT_TRUE(launched) << launched.error();
      children.push_back(std::move(*launched));
    }
    for (platform::LaunchedProcess& child : children) {
      const auto end = vantorix::testing::wait_for_end(child.reports);
      EXPECT_EQ(end.code, 0) << end.output;
    }
    expect_one_whole_version(mods);
  }
}

}  // namespace
}  // namespace vantorix::modupdate
