#include "selfupdate/self_updater.hpp"

#include <gtest/gtest.h>

#include "selfupdate/updater_fixtures.hpp"
#include "support/https_test_server.hpp"
#include "support/temp_dir.hpp"

namespace vantorix::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using selfupdate::AfterInstall;
using selfupdate::SelfUpdater;
using selfupdate::SelfUpdaterConfig;

constexpr const char* kFeedPath = "/vantorix/latest.json";

// A shell at 0.3.0 installed in a folder, and an update server on 127.0.0.1.
class SelfUpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override { write_app_folder(app_, "0.3.0"); }

  SelfUpdaterConfig config() const {
    SelfUpdaterConfig config;
    config.feed_url = server_.url(kFeedPath);
    config.public_key = keys_.embedded_public_key();
    config.current_version = "0.3.0";
    config.executable = app_ / "vantorix_app";
    config.http.ca_file = server_.ca_file();
    return config;
  }

  // Publishes `package` as `version` for this platform, signed by `signer` with the trusted
  // comment the release tool writes, unless another is given.
  void publish(const std::string& version, const std::string& package,
               const MinisignKeyPair& signer, std::string trusted_comment = "") {
    if (trusted_comment.empty()) trusted_comment = "vantorix " + version + " linux-x86_64";
    const auto file = folder_ / ("vantorix-" + version + ".zip");
    write_test_file(file, package);
    publish_feed(version, package,
                 minisign_sign(signer, file, SignatureForm::prehashed, trusted_comment));
  }

  void publish_feed(const std::string& version, const std::string& package,
                    const std::string& signature) {
    const std::string path = "/vantorix/vantorix-" + version + "-linux-x86_64.zip";
    server_.serve(path, package);
    const json feed = {
        {"version", version},
        {"notes", "Arreglos"},
        {"date", "2026-12-15T18:00:00Z"},
        {"platforms",
         {{"linux-x86_64", {{"url", server_.url(path)}, {"signature", signature}}},
          {"windows-x86_64",
           {{"url", "https://example.invalid/setup.exe"}, {"signature", "unused"}}}}}};
    server_.serve(kFeedPath, feed.dump());
  }

  std::string app_version() { return run_program(app_ / "vantorix_app"); }

  TempDir folder_;
  HttpsTestServer server_;
  MinisignKeyPair keys_{folder_.path(), "publisher"};
  fs::path app_ = folder_ / "app" / "vantorix";
};

TEST_F(SelfUpdaterTest, ReportsOnlyVersionsNewerThanTheRunningOne) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"0.3.1", true},          {"1.0.0", true},       {"0.3.1-beta.1", true}, {"0.3.0", false},
      {"0.3.0+build.9", false}, {"0.3.0-rc.1", false}, {"0.2.9", false},
  };
  for (const auto& [version, newer] : cases) {
    SCOPED_TRACE(version);
    publish_feed(version, "package", "signature");
    SelfUpdater updater(config());
    const auto update = updater.check();
    ASSERT_TRUE(update) << update.error();
    ASSERT_EQ(update->has_value(), newer);
    if (newer) {
      EXPECT_EQ(to_json(**update), (json{{"version", version},
                                         {"currentVersion", "0.3.0"},
                                         {"date", "2026-12-15T18:00:00Z"},
                                         {"body", "Arreglos"}}));
    }
  }
}

TEST_F(SelfUpdaterTest, AFeedWithoutAPackageForThisPlatformOffersNothing) {
  server_.serve(kFeedPath, R"({"version": "0.4.0", "platforms": {"windows-x86_64":
                               {"url": "https://example.invalid/s.exe", "signature": "s"}}})");
  const auto update = SelfUpdater(config()).check();
  ASSERT_TRUE(update) << update.error();
  EXPECT_FALSE(update->has_value());
}

TEST_F(SelfUpdaterTest, CheckFailuresSayWhy) {
  auto untrusted = config();
  untrusted.http.ca_file.reset();
  auto unreachable = config();
  unreachable.feed_url = closed_port_url() + kFeedPath;
  auto dripping = config();
  dripping.feed_url = server_.url("/drip");
  dripping.feed_deadline = std::chrono::seconds(1);
  const auto serving = [this](std::string body, int status) {
    return [this, body, status] { server_.serve(kFeedPath, body, status); };
  };

  const std::vector<std::tuple<std::string, std::function<void()>, SelfUpdaterConfig, std::string>>
      cases = {
          {"unreadable feed", serving("<html>hola</html>", 200), config(),
           "release feed unreadable: "},
          {"feed missing", serving("", 404), config(), "the update server answered 404 Not Found"},
          {"server error", serving("", 500), config(),
           "the update server answered 500 Internal Server Error"},
          {"nobody listening", [] {}, unreachable, "cannot reach the update server: "},
          {"certificate not trusted", serving("{}", 200), untrusted,
           "cannot reach the update server: "},
          {"feed over 1 MiB", serving(std::string((1 << 20) + 1, ' '), 200), config(),
           "cannot reach the update server: the answer is larger than the limit of 1048576 bytes"},
          {"feed too slow", [] {}, dripping,
           "cannot reach the update server: no complete answer within 1000 ms"},
      };
  for (const auto& [what, prepare, configuration, error] : cases) {
    SCOPED_TRACE(what);
    prepare();
    const auto update = SelfUpdater(configuration).check();
    ASSERT_FALSE(update);
    EXPECT_TRUE(update.error().starts_with(error)) << update.error();
  }
}

TEST_F(SelfUpdaterTest, InstallsASignedPackageOfTheCheckedUpdate) {
  publish("0.3.1", make_zip(app_package_entries("0.3.1")), keys_);
  SelfUpdater updater(config());
  ASSERT_TRUE(updater.check().value());
  const auto installed = updater.download_and_install();
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(*installed, AfterInstall::restart_when_asked);
  EXPECT_EQ(app_version(), "shell 0.3.1\n");
}

TEST_F(SelfUpdaterTest, NeverInstallsAPackageThatFailsItsSignature) {
  const auto package = make_zip(app_package_entries("0.3.1"));
  const auto file = folder_ / "signed.zip";
  write_test_file(file, package);
  const auto signature = minisign_sign(keys_, file, SignatureForm::prehashed);
  const MinisignKeyPair stranger(folder_.path(), "stranger");
  auto tampered = package;
  tampered[tampered.find("shell 0.3.1")] = 'S';

  const std::vector<std::tuple<std::string, std::function<void()>, std::string>> cases = {
      {"another key", [&] { publish("0.3.1", package, stranger); }, "signed with another key"},
      {"changed after signing", [&] { publish_feed("0.3.1", tampered, signature); },
       "the signature does not match the file"},
      {"malformed signature", [&] { publish_feed("0.3.1", package, "untrusted comment: x\n"); },
       "malformed signature: "},
  };
  for (const auto& [what, prepare, reason] : cases) {
    SCOPED_TRACE(what);
    prepare();
    SelfUpdater updater(config());
    ASSERT_TRUE(updater.check().value());
    const auto installed = updater.download_and_install();
    ASSERT_FALSE(installed);
    EXPECT_TRUE(installed.error().starts_with("the package's signature is not valid: " + reason))
        << installed.error();
    EXPECT_EQ(app_version(), "shell 0.3.0\n");
    EXPECT_FALSE(fs::exists(app_.parent_path() / ".vantorix.new"));
  }
}

TEST_F(SelfUpdaterTest, RefusesAPackageSignedForAnotherVersionOrPlatform) {
  const struct {
    std::string trusted_comment;
    std::string package_version;
  } refused[] = {
      {"vantorix 0.2.0 linux-x86_64", "0.2.0"},  // an old release offered as the newest
      {"vantorix 9.9.9 windows-x86_64", "9.9.9"},
      {"vantorix 9.9.9 linux-x86_64 ", "9.9.9"},
      {"release", "9.9.9"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.trusted_comment);
    publish("9.9.9", make_zip(app_package_entries(c.package_version)), keys_, c.trusted_comment);
    SelfUpdater updater(config());
    ASSERT_TRUE(updater.check().value());
    const auto installed = updater.download_and_install();
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "the package is signed as \"" + c.trusted_comment +
                                     "\", not as \"vantorix 9.9.9 linux-x86_64\"");
    EXPECT_EQ(app_version(), "shell 0.3.0\n");
    EXPECT_FALSE(fs::exists(app_.parent_path() / ".vantorix.new"));
  }
  // A package labelled as the release tool labels it installs: see the test above.
}

TEST_F(SelfUpdaterTest, InstallFailuresLeaveTheShellAsItWas) {
  SelfUpdater unchecked(config());
  EXPECT_EQ(unchecked.download_and_install().error(),
            "no update to install: check for updates first");

  // A later check that finds nothing withdraws the update found before.
  publish("0.3.1", make_zip(app_package_entries("0.3.1")), keys_);
  SelfUpdater withdrawn(config());
  ASSERT_TRUE(withdrawn.check().value());
  publish("0.3.0", make_zip(app_package_entries("0.3.0")), keys_);
  ASSERT_FALSE(withdrawn.check().value());
  EXPECT_FALSE(withdrawn.download_and_install());

  publish("0.3.1", make_zip(app_package_entries("0.3.1")), keys_);
  server_.serve("/vantorix/vantorix-0.3.1-linux-x86_64.zip", "", 404);
  SelfUpdater missing(config());
  ASSERT_TRUE(missing.check().value());
  EXPECT_EQ(missing.download_and_install().error(), "the update server answered 404 Not Found");

  auto bad_key = config();
  bad_key.public_key = "not a key";
  publish("0.3.1", make_zip(app_package_entries("0.3.1")), keys_);
  SelfUpdater unusable(bad_key);
  ASSERT_TRUE(unusable.check().value());
  EXPECT_TRUE(unusable.download_and_install().error().starts_with(
      "the built-in update key is unusable: malformed public key"));

  // A package is at most 1 GiB: a larger announced length is refused before its body.
  server_.serve(kFeedPath,
                json{{"version", "0.3.1"},
                     {"platforms",
                      {{"linux-x86_64", {{"url", server_.url("/liar")}, {"signature", "unused"}}}}}}
                    .dump());
  SelfUpdater oversized(config());
  ASSERT_TRUE(oversized.check().value());
  EXPECT_EQ(oversized.download_and_install().error(),
            "download failed: the answer is larger than the limit of 1073741824 bytes "
            "(announced: 1000000000000 bytes)");

  EXPECT_EQ(app_version(), "shell 0.3.0\n");
}

}  // namespace
}  // namespace vantorix::testing
