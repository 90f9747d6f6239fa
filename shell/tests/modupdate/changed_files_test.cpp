// Installing only the entries that changed, out of the published archive with range
// requests, against the real local server with real archives and folders; and the fallback to
// the whole archive whenever that cannot be done.
#include "modupdate/changed_files.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <stop_token>

#include "formats/zip_central_directory.hpp"
#include "modupdate/digest.hpp"
#include "modupdate/install.hpp"
#include "modupdate/mod_test_config.hpp"
#include "support/folder_snapshot.hpp"
#include "support/https_test_server.hpp"
#include "support/process_support.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_builder.hpp"
#include "system/path_text.hpp"

namespace vantorix::modupdate {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vantorix::testing::FlakyDocument;
using vantorix::testing::folder_snapshot;
using vantorix::testing::HttpsTestServer;
using vantorix::testing::incompressible;
using vantorix::testing::TempDir;
using vantorix::testing::write_test_file;

// A version of the mod: each file's path below the mod folder and its bytes.
using Mod = std::map<std::string, std::string>;

// 300 files of 2 KiB that deflate cannot shrink: an archive of some 650 KB, ten times its
// last 64 KiB.
Mod first_version() {
  Mod mod{{"42/mod.info", "modversion=1.0\n"}};
  for (unsigned i = 0; i < 300; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "42/media/%03u.bin", i);
    mod[name] = incompressible(2048, i);
  }
  return mod;
}

std::string media(unsigned i) {
  char name[32];
  std::snprintf(name, sizeof name, "42/media/%03u.bin", i);
  return name;
}

// Where the archive's entry begins, and its record in the central directory.
const platform::ZipDirectoryEntry& entry_of(const std::string& archive, const std::string& name,
                                            std::vector<platform::ZipDirectoryEntry>& entries) {
  const auto place = platform::find_zip_directory(archive, archive.size()).value();
  entries = platform::read_zip_directory(std::string_view(archive).substr(place.offset, place.size),
                                         place.entries)
                .value();
  for (const auto& entry : entries)
    if (entry.name == name) return entry;
  throw std::runtime_error("no entry " + name);
}

// The archive with its directory saying that the entry lies where the first one does.
std::string directory_lying_about(std::string archive, const std::string& name) {
  std::vector<platform::ZipDirectoryEntry> entries;
  const auto& entry = entry_of(archive, name, entries);
  const std::size_t field = static_cast<std::size_t>(entry.record.data() - archive.data()) + 42;
  archive.replace(field, 4, std::string(4, '\0'));
  return archive;
}

// The archive with a byte of the entry's data changed.
std::string entry_lying_about(std::string archive, const std::string& name) {
  std::vector<platform::ZipDirectoryEntry> entries;
  const auto& entry = entry_of(archive, name, entries);
  const std::size_t at = entry.local_offset + 30 + entry.name.size() + 100;
  archive[at] = static_cast<char>(archive[at] ^ 0x5A);
  return archive;
}

class ChangedFiles : public ::testing::Test {
 protected:
  // The installed copy, as the player has it.
  void install(const Mod& mod) {
    fs::remove_all(mods);
    for (const auto& [path, bytes] : mod) write_test_file(mods / "Vantorix" / path, bytes);
    write_test_file(mods / ".Vantorix.lock", "");  // as installations leave it
  }
  // Publishes `mod` as version 2.0: its archive served as `document` says, its index beside it
  // (named by the manifest unless `index` is false, with the digest given or its own).
  std::string publish(const Mod& mod, FlakyDocument document = {}, bool index = true,
                      std::optional<std::string> index_digest = std::nullopt,
                      const std::function<std::string(const std::string&)>& parts = {}) {
    std::vector<testing::ZipEntry> entries;
    json files = json::array();
    for (const auto& [path, bytes] : mod) {
      entries.push_back({"Vantorix/" + path, bytes});
      files.push_back({{"path", "Vantorix/" + path}, {"size", bytes.size()}, {"sha256", sha256_hex(bytes)}});
    }
    const std::string archive = testing::make_zip(entries);
    const std::string index_document = json{{"files", files}}.dump();
    document.body = archive;
    if (parts) document.parts_from = parts(archive);
    server.serve_flaky("/files/mod.zip", document);
    server.serve("/files/mod.files.json", index_document);
    json manifest{{"version", "2.0"}, {"url", server.url("/files/mod.zip")}, {"sha256", sha256_hex(archive)}};
    if (index) {
      manifest["index_url"] = server.url("/files/mod.files.json");
      manifest["index_sha256"] = index_digest.value_or(sha256_hex(index_document));
    }
    server.serve("/vantorix/mod.json", manifest.dump());
    return archive;
  }
  Result<std::string> update(const platform::WorkControl& control = {}) {
    SettingsState state(AppSettings{platform::path_to_text(mods), std::nullopt, std::nullopt});
    auto config = testing::mod_test_config(server.base_url(), server.http_options());
    config.archive_resume_waits.assign(5, std::chrono::milliseconds(20));
    return install_mod(state, config, control);
  }
  // What the mod folder holds when `mod` is installed.
  std::map<std::string, std::string> snapshot_of(const Mod& mod) {
    const TempDir expected;
    for (const auto& [path, bytes] : mod) write_test_file(expected / path, bytes);
    return folder_snapshot(expected.path());
  }
  std::uint64_t archive_bytes_sent() { return server.flaky_record("/files/mod.zip").bytes_sent; }

  TempDir root;
  fs::path mods = root / "mods";
  HttpsTestServer server;
};

TEST_F(ChangedFiles, OnlyWhatDiffersIsFetchedOrTheWholeArchiveIsInstalled) {
  using Change = std::function<void(Mod& installed, Mod& published)>;
  const Change none = [](Mod&, Mod&) {};
  const Change three_changed = [](Mod&, Mod& next) {
    next["42/mod.info"] = "modversion=2.0\n";
    next[media(10)] = incompressible(2048, 1000);
    next[media(200)] = incompressible(3000, 1001);
  };
  const auto lying = [&](auto corrupt) {
    return [corrupt](const std::string& archive) { return corrupt(archive, "Vantorix/" + media(10)); };
  };
  struct Case {
    std::string what;
    Change change;
    FlakyDocument document;
    bool index;
    std::optional<std::string> index_digest;
    std::function<std::string(const std::string&)> parts;
    bool fast;  // else the whole archive
    std::vector<std::string> ranges = {};  // a part of the archive's requests, when given
  };
  const Case cases[] = {
      {"unchanged", none, {}, true, {}, {}, true},
      {"three files changed", three_changed, {}, true, {}, {}, true},
      {"two files added",
       [](Mod&, Mod& next) {
         next["42/media/new/a.lua"] = "print('a')";
         next["42/media/new/b.lua"] = "print('b')";
       },
       {}, true, {}, {}, true},
      {"two files removed",
       [](Mod&, Mod& next) {
         next.erase(media(5));
         next.erase(media(6));
       },
       {}, true, {}, {}, true},
      {"a file that the player changed", [](Mod& installed, Mod&) { installed[media(7)] = "edited"; },
       {}, true, {}, {}, true},
      {"a cut in the middle of a part, resumed", [](Mod&, Mod& next) { next[media(0)] = incompressible(2048, 7); },
       {.cuts = {1000}}, true, {}, {}, true, {"bytes=1000-"}},
      {"no index", three_changed, {}, false, {}, {}, false},
      {"a server that refuses ranges", three_changed, {.ranges = false}, true, {}, {}, false},
      {"an index that is not the one named", three_changed, {}, true, std::string(64, 'a'), {}, false},
      {"a directory that lies", three_changed, {}, true, {}, lying(directory_lying_about), false},
      {"an entry that lies", three_changed, {}, true, {}, lying(entry_lying_about), false},
      {"parts that were not asked for", three_changed, {.misplaced_parts = true}, true, {}, {}, false},
      {"most files changed",
       [](Mod&, Mod& next) {
         for (unsigned i = 0; i < 200; ++i) next[media(i)] = incompressible(2048, 5000 + i);
       },
       {}, true, {}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Mod installed = first_version(), next = first_version();
    c.change(installed, next);
    install(installed);
    const std::string archive = publish(next, c.document, c.index, c.index_digest, c.parts);
    const auto updated = update();
    ASSERT_TRUE(updated) << updated.error();
    EXPECT_EQ(*updated, "2.0");
    EXPECT_EQ(folder_snapshot(mods / "Vantorix"), snapshot_of(next));
    // Nothing is left beside the mod folder but its lock file.
    EXPECT_EQ(folder_snapshot(mods).size(), folder_snapshot(mods / "Vantorix").size() + 2);
    if (c.fast) {
      EXPECT_LT(archive_bytes_sent(), archive.size() / 4);
    } else {
      EXPECT_GE(archive_bytes_sent(), archive.size());
    }
    const auto ranges = server.flaky_record("/files/mod.zip").ranges;
    for (const std::string& range : c.ranges)
      EXPECT_TRUE(std::ranges::any_of(ranges, [&](const std::string& asked) {
        return asked.starts_with(range);
      })) << range;
  }
}

TEST_F(ChangedFiles, ProgressCountsWhatIsFetchedAndCancelLeavesTheInstalledCopy) {
  const Mod installed = first_version();
  Mod next = installed;
  for (unsigned i = 0; i < 40; ++i) next[media(i)] = incompressible(2048, 9000 + i);
  install(installed);
  const auto before = folder_snapshot(mods);
  // About 85 KB to fetch, after the archive's last 64 KiB, at 100 KB a second.
  const std::string archive = publish(next, {.rate = 100'000});
  std::stop_source stop;
  std::vector<platform::WorkProgress> reports;
  std::optional<std::chrono::steady_clock::time_point> asked;
  const auto updated = update({.progress =
                                   [&](const platform::WorkProgress& progress) {
                                     reports.push_back(progress);
                                     if (!asked && progress.changes_only && progress.done > 0) {
                                       asked = std::chrono::steady_clock::now();
                                       stop.request_stop();
                                     }
                                   },
                               .stop = stop.get_token()});
  ASSERT_TRUE(asked);
  EXPECT_LT(std::chrono::steady_clock::now() - *asked, std::chrono::milliseconds(1500));
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error(), "instalacion cancelada");
  testing::eventually([&] { return folder_snapshot(mods) == before; });
  EXPECT_EQ(folder_snapshot(mods), before);
  // The download's total is what changed, far below the archive.
  const auto download = std::ranges::find_if(reports, [](const auto& report) {
    return report.changes_only && report.total.has_value();
  });
  ASSERT_NE(download, reports.end());
  EXPECT_GT(*download->total, 40u * 2048);
  EXPECT_LT(*download->total, archive.size() / 4);
}

}  // namespace
}  // namespace vantorix::modupdate
