// Downloads over a poor line, and installations that the player stops, against the real
// local server with real archives and folders.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <stop_token>

#include "modupdate/download.hpp"
#include "modupdate/install.hpp"
#include "modupdate/installed_version.hpp"
#include "modupdate/mod_test_config.hpp"
#include "support/folder_snapshot.hpp"
#include "support/process_support.hpp"
#include "support/https_test_server.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_builder.hpp"
#include "system/file_io.hpp"
#include "system/path_text.hpp"

namespace vantorix::modupdate {
namespace {

namespace fs = std::filesystem;
using ::testing::StartsWith;
using vantorix::testing::FlakyDocument;
using vantorix::testing::folder_snapshot;
using vantorix::testing::HttpsTestServer;
using vantorix::testing::incompressible;
using vantorix::testing::make_zip;
using vantorix::testing::ResumeAnswer;
using vantorix::testing::TempDir;
using vantorix::testing::ZipEntry;

class Flaky : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(mods / "Vantorix" / "42" / "mod.info", "modversion=1.0\n");
    write_file(mods / "Vantorix" / "old-only.lua", "old");
  }
  static void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    ASSERT_TRUE(platform::write_file(path, bytes));
  }
  // Publishes `archive` as version 2.0, its bytes served as `document` says.
  void publish(const std::string& archive, FlakyDocument document = {}) {
    document.body = archive;
    server.serve_flaky("/files/mod.zip", std::move(document));
    server.serve("/vantorix/mod.json", R"({"version":"2.0","url":")" +
                                           server.url("/files/mod.zip") + R"(","sha256":")" +
                                           sha256_hex(archive) + R"("})");
  }
  Result<std::string> install(const platform::WorkControl& control = {}) {
    SettingsState state(AppSettings{platform::path_to_text(mods), std::nullopt, std::nullopt});
    auto config = testing::mod_test_config(server.base_url(), server.http_options());
    config.archive_resume_waits.assign(5, std::chrono::milliseconds(20));
    return install_mod(state, config, control);
  }

  TempDir root;
  fs::path mods = root / "mods";
  HttpsTestServer server;
};

// One megabyte of mod in one stored file.
const std::string kArchive = make_zip({{"Vantorix/42/mod.info", "modversion=2.0\n"},
                                       {"Vantorix/media.bin", incompressible(1 << 20, 7), ZIP_CM_STORE}});

TEST_F(Flaky, ABrokenDownloadResumesWhereItBrokeOff) {
  const std::uint64_t size = kArchive.size();
  const auto at = [size](int percent) { return size * percent / 100; };
  const std::string lost = "descarga incompleta: ";
  struct Case {
    std::string what;
    FlakyDocument document;
    std::optional<std::string> failure;  // the text's start; none: installed
    std::optional<std::uint64_t> sent;   // bytes of the archive the server sent
    std::size_t requests;
  };
  const Case cases[] = {
      {"a cut at 50%", {.cuts = {at(50)}}, std::nullopt, size, 2},
      {"cuts at 30, 60 and 90%", {.cuts = {at(30), at(60), at(90)}}, std::nullopt, size, 4},
      {"a server without Range", {.cuts = {at(50)}, .ranges = false}, std::nullopt,
       size + at(50), 2},
      {"an ETag that changes", {.cuts = {at(50)}, .changing_etag = true}, std::nullopt,
       size + at(50), 2},
      {"a stall at 50%", {.stall_at = at(50)}, std::nullopt, size, 2},
      {"six cuts", {.cuts = {at(10), at(20), at(30), at(40), at(50), at(60)}}, lost, at(60), 6},
      // Cut off where its first piece is written: what the client drops is not counted.
      {"a Content-Range that lies",
       {.cuts = {at(50)},
        .resume_answer = ResumeAnswer{.content_range = "bytes 0-" + std::to_string(size - 1) + "/" +
                                                       std::to_string(size),
                                      .length = size - at(50)}},
       lost + "the server sent bytes \"bytes 0-", std::nullopt, 2},
      // The rest of the archive, then 268 MB more: the download stops at the archive's length.
      {"a 206 that runs past its range",
       {.cuts = {at(50)},
        .resume_answer = ResumeAnswer{.content_range = "bytes " + std::to_string(at(50)) + "-" +
                                                       std::to_string(size - 1) + "/" +
                                                       std::to_string(size),
                                      .length = std::uint64_t{268} << 20,
                                      .announced = false}},
       lost + "the server sent more than the " + std::to_string(size) + " bytes", std::nullopt, 2},
      // Every byte came, the end marker never did: the server's 416 says the body is whole.
      {"a stall after the last byte",
       {.stall_at = size,
        .chunked = true,
        .resume_answer = ResumeAnswer{.status = 416,
                                      .content_range = "bytes */" + std::to_string(size)}},
       std::nullopt, size, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    const auto before = folder_snapshot(mods);
    publish(kArchive, c.document);
    const auto installed = install();
    const auto record = server.flaky_record("/files/mod.zip");
    if (c.failure) {
      ASSERT_FALSE(installed);
      EXPECT_THAT(installed.error(), StartsWith(*c.failure));
      EXPECT_EQ(folder_snapshot(mods), before);
    } else {
      ASSERT_TRUE(installed) << installed.error();
      EXPECT_EQ(read_installed_version(mods, "Vantorix"), "2.0");
      EXPECT_EQ(platform::read_file(mods / "Vantorix" / "media.bin"), incompressible(1 << 20, 7));
      EXPECT_FALSE(fs::exists(mods / "Vantorix" / "old-only.lua"));
    }
    if (c.sent) {
      EXPECT_EQ(record.bytes_sent, *c.sent);
    }
    ASSERT_EQ(record.ranges.size(), c.requests);
    // The second try asks for the rest of what the first brought, tied to its ETag.
    const std::uint64_t broke_at = c.document.cuts.empty() ? *c.document.stall_at : c.document.cuts[0];
    EXPECT_EQ(record.ranges[0], "");
    EXPECT_EQ(record.ranges[1], "bytes=" + std::to_string(broke_at) + "-");
    EXPECT_EQ(record.if_ranges[1], "\"v1\"");
  }
}

TEST_F(Flaky, ProgressReportsEachPhaseAndEachRetry) {
  publish(kArchive, {.cuts = {kArchive.size() / 2}});
  std::vector<platform::WorkProgress> reports;
  ASSERT_TRUE(install({.progress = [&](const platform::WorkProgress& progress) {
    reports.push_back(progress);
  }}));
  std::vector<std::string> phases;
  for (const auto& report : reports)
    if (phases.empty() || phases.back() != platform::phase_name(report.phase))
      phases.emplace_back(platform::phase_name(report.phase));
  EXPECT_EQ(phases, (std::vector<std::string>{"download", "verify", "unpack", "install"}));
  const auto retry = std::ranges::find_if(reports, [](const auto& r) { return r.retry > 0; });
  ASSERT_NE(retry, reports.end());
  EXPECT_EQ(retry->retry, 1);
  EXPECT_EQ(retry->retries, 5);
  EXPECT_EQ(retry->done, kArchive.size() / 2);
  EXPECT_EQ(retry->total, kArchive.size());
  const auto last_download = std::ranges::find_if(
      reports.rbegin(), reports.rend(),
      [](const auto& r) { return r.phase == platform::WorkPhase::download; });
  EXPECT_EQ(last_download->done, kArchive.size());
  const auto last_unpack = std::ranges::find_if(
      reports.rbegin(), reports.rend(),
      [](const auto& r) { return r.phase == platform::WorkPhase::unpack; });
  EXPECT_EQ(last_unpack->done, 2u);
  EXPECT_EQ(last_unpack->total, 2u);
}

TEST_F(Flaky, CancelEndsTheWorkUntilTheSwapBegins) {
  // Two thousand small files, so the unpack is under way when it is stopped.
  std::vector<ZipEntry> entries{{"Vantorix/42/mod.info", "modversion=2.0\n"}};
  for (int i = 0; i < 2000; ++i)
    entries.push_back({"Vantorix/media/" + std::to_string(i) + ".txt", incompressible(300, i)});
  const std::string archive = make_zip(entries);
  struct Case {
    std::string what;
    platform::WorkPhase phase;  // stopped at the first report of this phase with work done
    std::uint64_t rate;         // of the server, bytes a second; 0: at once
    bool cancelled;
  };
  const Case cases[] = {
      // A slow line: the download would last about two seconds.
      {"during the download", platform::WorkPhase::download, archive.size() / 2, true},
      {"during the unpack", platform::WorkPhase::unpack, 0, true},
      {"after the swap began", platform::WorkPhase::install, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The one-megabyte mod is installed (with the lock file that installations leave).
    publish(kArchive);
    ASSERT_TRUE(install());
    const auto before = folder_snapshot(mods);
    publish(archive, {.rate = c.rate});
    std::stop_source stop;
    std::optional<std::chrono::steady_clock::time_point> asked;
    const platform::WorkControl control{
        .progress =
            [&](const platform::WorkProgress& progress) {
              const bool begun = progress.done > 0 || progress.phase == platform::WorkPhase::install;
              if (asked || progress.phase != c.phase || !begun) return;
              asked = std::chrono::steady_clock::now();
              stop.request_stop();
            },
        .stop = stop.get_token(),
    };
    const auto installed = install(control);
    ASSERT_TRUE(asked);
    if (c.cancelled) {
      EXPECT_LT(std::chrono::steady_clock::now() - *asked, std::chrono::seconds(1));
      ASSERT_FALSE(installed);
      EXPECT_EQ(installed.error(), "instalacion cancelada");
      // What was unpacked is thrown away after the answer, in the background.
      vantorix::testing::eventually([&] { return folder_snapshot(mods) == before; });
      EXPECT_EQ(folder_snapshot(mods), before);
    } else {
      ASSERT_TRUE(installed) << installed.error();
      EXPECT_TRUE(fs::exists(mods / "Vantorix" / "media" / "1999.txt"));
      EXPECT_FALSE(fs::exists(mods / "Vantorix" / "media.bin"));
    }
  }
}

}  // namespace
}  // namespace vantorix::modupdate
