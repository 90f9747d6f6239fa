/*
 * Runs the self-updater against a local HTTPS server, from reading the feed to replacing the
 * installed shell. Most tests publish a feed, and often a package, on the fixture's server, build
 * a SelfUpdater from config(), call check() and then download_and_install(). The order matters: an
 * updater installs what its own last check found, so the feed has to be in place before check().
 * Refusals are judged by their error text and by what the installation then reports as its
 * version.
 */
#include "selfupdate/self_updater.hpp"

#include <gtest/gtest.h>

#include "selfupdate/updater_fixtures.hpp"
#include "support/https_test_server.hpp"
#include "support/minisign_signer.hpp"
#include "support/temp_dir.hpp"
#include "support/wine.hpp"

namespace vantorix::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using selfupdate::current_platform_key;
using selfupdate::SelfUpdater;
using selfupdate::SelfUpdaterConfig;

constexpr const char* kFeedPath = "/vantorix/latest.json";

// The result must differ from the running platform: on "linux-x86_64" it is "windows-x86_64", and
// on anything else "linux-x86_64".
std::string other_platform_key() {
  return current_platform_key() == "linux-x86_64" ? "windows-x86_64" : "linux-x86_64";
}

// A shell at 0.3.0 installed in a folder, and a local update server.
class SelfUpdaterTest : public ::testing::Test {
 protected:
  // Each call builds a new value, so a test can spoil one field of its copy and leave the rest
  // valid. The server's CA file is part of it because the test server's certificate is not vouched
  // for otherwise.
  SelfUpdaterConfig config() const {
    SelfUpdaterConfig config;
    config.feed_url = server_.url(kFeedPath);
    config.public_key = signer_.embedded_public_key();
    config.current_version = "0.3.0";
    config.executable = installation_.executable();
    config.http.ca_file = server_.ca_file();
    return config;
  }

  // Publishes `package` as `version` for this platform, signed by `signer` with the trusted
  // comment the release tool writes, unless another is given.
  void publish(const std::string& version, const std::string& package, const MinisignSigner& signer,
               std::string trusted_comment = "") {
    // On 64-bit Linux version 0.3.1 gets "vantorix 0.3.1 linux-x86_64". Since an empty argument
    // selects this default, a test cannot ask for an empty trusted comment here.
    if (trusted_comment.empty())
      trusted_comment = "vantorix " + version + " " + std::string(current_platform_key());
    publish_feed(version, package, signer.sign(package, SignatureForm::prehashed, trusted_comment));
  }

  // Takes the signature as plain text and does not check it, so a test can pair a package with a
  // signature that does not fit. The feed path is fixed: a later call takes the place of the
  // earlier feed, which the loops over cases rely on.
  void publish_feed(const std::string& version, const std::string& package,
                    const std::string& signature) {
    server_.serve(package_path(version), package);
    // The other platform's entry names a host under ".invalid", a domain reserved never to
    // resolve, so an updater that picked the wrong entry could not download anything.
    const json feed = {{"version", version},
                       {"notes", "Arreglos"},
                       {"date", "2026-12-15T18:00:00Z"},
                       {"platforms",
                        {{current_platform_key(),
                          {{"url", server_.url(package_path(version))}, {"signature", signature}}},
                         {other_platform_key(),
                          {{"url", "https://example.invalid/package"}, {"signature", "unused"}}}}}};
    server_.serve(kFeedPath, feed.dump());
  }

  // The version is part of the path, as in "/vantorix/vantorix-0.3.1-linux-x86_64", so packages of
  // several versions can be served side by side.
  static std::string package_path(const std::string& version) {
    return "/vantorix/vantorix-" + version + "-" + std::string(current_platform_key());
  }

  std::string package(const std::string& version) const { return installation_.package(version); }

  // Nothing of the refused package was installed or left half-unpacked.
  void expect_nothing_installed() const {
    // Asks the installation itself, so a half-replaced shell shows up as well as a fully replaced
    // one.
    EXPECT_EQ(installation_.installed_version(), "0.3.0");
    const auto folder = installation_.executable().parent_path();
    EXPECT_FALSE(fs::exists(folder.parent_path() / ".vantorix.new"));
  }

  // Declaration order matters: installation_ is built from folder_'s path, and members are
  // destroyed in reverse, so the installation is gone before the temporary folder is.
  TempDir folder_;
  HttpsTestServer server_;
  MinisignSigner signer_;
  TestInstallation installation_{folder_.path()};
};

TEST_F(SelfUpdaterTest, ReportsOnlyVersionsNewerThanTheRunningOne) {
  // "0.3.1-beta.1" counts as newer because it is a pre-release of a later version, while
  // "0.3.0-rc.1" comes before 0.3.0. "0.3.0+build.9" differs in build metadata alone and so ranks
  // equal.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"0.3.1", true},          {"1.0.0", true},       {"0.3.1-beta.1", true}, {"0.3.0", false},
      {"0.3.0+build.9", false}, {"0.3.0-rc.1", false}, {"0.2.9", false},
  };
  for (const auto& [version, newer] : cases) {
    SCOPED_TRACE(version);
    // Placeholders are enough for the package and signature, because check() reports an update
    // without verifying either.
    publish_feed(version, "package", "signature");
    SelfUpdater updater(config());
    const auto update = updater.check();
    // The result has two layers: an error means the check failed, while a success holding an empty
    // optional means there is nothing newer.
    ASSERT_TRUE(update) << update.error();
    ASSERT_EQ(update->has_value(), newer);
    if (newer) {
      // The JSON form renames the feed's "notes" to "body" and adds the running version as
      // "currentVersion".
      EXPECT_EQ(to_json(**update), (json{{"version", version},
                                         {"currentVersion", "0.3.0"},
                                         {"date", "2026-12-15T18:00:00Z"},
                                         {"body", "Arreglos"}}));
    }
  }
}

TEST_F(SelfUpdaterTest, AFeedWithoutAPackageForThisPlatformOffersNothing) {
  server_.serve(kFeedPath,
                json{{"version", "0.4.0"},
                     {"platforms",
                      {{other_platform_key(),
                        {{"url", "https://example.invalid/package"}, {"signature", "s"}}}}}}
                    .dump());
  // 0.4.0 is newer than 0.3.0, so the missing platform entry is what leaves the result empty. It
  // must be a successful check without an update, not an error.
  const auto update = SelfUpdater(config()).check();
  ASSERT_TRUE(update) << update.error();
  EXPECT_FALSE(update->has_value());
}

TEST_F(SelfUpdaterTest, CheckFailuresSayWhy) {
  auto unreachable = config();
  unreachable.feed_url = closed_port_url() + kFeedPath;
  auto dripping = config();
  dripping.feed_url = server_.url("/drip");
  // The limit covers the complete answer and comes back in the expected error as "1000 ms". One
  // second keeps the test short.
  dripping.feed_deadline = std::chrono::seconds(1);
  // Returns a closure instead of serving at once. The cases share one path and the table is built
  // before the loop runs, so serving while building it would leave the last answer in place for
  // all of them. Body and status are captured by value to outlive this call.
  const auto serving = [this](std::string body, int status) {
    return [this, body, status] { server_.serve(kFeedPath, body, status); };
  };

  // The oversized body has 1048577 bytes, one more than the limit of 1048576. The status cases
  // expect the number and its reason phrase in the error.
  const std::vector<std::tuple<std::string, std::function<void()>, SelfUpdaterConfig, std::string>>
      cases = {
          {"unreadable feed", serving("<html>hola</html>", 200), config(),
           "release feed unreadable: "},
          {"feed missing", serving("", 404), config(), "the update server answered 404 Not Found"},
          {"server error", serving("", 500), config(),
           "the update server answered 500 Internal Server Error"},
          {"nobody listening", [] {}, unreachable, "cannot reach the update server: "},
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
    // Compares the beginning alone, since some of these errors go on with details from the parser
    // or the network layer.
    EXPECT_TRUE(update.error().starts_with(error)) << update.error();
  }
}

TEST_F(SelfUpdaterTest, RefusesAServerWhoseCertificateIsNotTrusted) {
  if (running_under_wine())
    GTEST_SKIP() << "Wine's TLS layer accepts a certificate that nobody vouches for";
  // An answer is ready at the feed path, so the failure must come from the connection and not from
  // a missing feed.
  server_.serve(kFeedPath, "{}");
  auto untrusted = config();
  untrusted.http.ca_file.reset();
  const auto update = SelfUpdater(untrusted).check();
  ASSERT_FALSE(update);
  EXPECT_TRUE(update.error().starts_with("cannot reach the update server: ")) << update.error();
}

TEST_F(SelfUpdaterTest, InstallsASignedPackageOfTheCheckedUpdate) {
  publish("0.3.1", package("0.3.1"), signer_);
  SelfUpdater updater(config());
  // value() throws if the check itself failed, which leaves ASSERT_TRUE to judge whether an update
  // was found.
  ASSERT_TRUE(updater.check().value());
  const auto installed = updater.download_and_install();
  ASSERT_TRUE(installed) << installed.error();
  // The expected value depends on the system: exit_now on Windows, restart_when_asked with the
  // POSIX fixtures.
  EXPECT_EQ(*installed, TestInstallation::after_install());
  EXPECT_EQ(installation_.installed_version(), "0.3.1");
}

TEST_F(SelfUpdaterTest, NeverInstallsAPackageThatFailsItsSignature) {
  // "this->" is needed because the new local is already in scope in its own initializer and hides
  // the method.
  const auto package = this->package("0.3.1");
  const auto signature = signer_.sign(package);
  const MinisignSigner stranger;
  auto tampered = package;
  // Changes one byte and keeps the length, so the signature check has to notice it. The text can
  // be found because packages carry "shell <version>" uncompressed; without a match the index
  // would be npos, far out of range.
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
    // A new updater for each case, so that no update found under an earlier feed carries over.
    SelfUpdater updater(config());
    ASSERT_TRUE(updater.check().value());
    const auto installed = updater.download_and_install();
    ASSERT_FALSE(installed);
    EXPECT_TRUE(installed.error().starts_with("the package's signature is not valid: " + reason))
        << installed.error();
    expect_nothing_installed();
  }
}

TEST_F(SelfUpdaterTest, RefusesAPackageSignedForAnotherVersionOrPlatform) {
  const std::string platform(current_platform_key());
  // These packages carry valid signatures from the right key; the trusted comment alone is wrong.
  // The feed announces 9.9.9 each time, even where the package holds 0.2.0. The entry with a
  // trailing space shows that the comment must match exactly.
  const struct {
    std::string trusted_comment;
    std::string package_version;
  } refused[] = {
      {"vantorix 0.2.0 " + platform, "0.2.0"},  // an old release offered as the newest
      {"vantorix 9.9.9 " + other_platform_key(), "9.9.9"},
      {"vantorix 9.9.9 " + platform + " ", "9.9.9"},
      {"release", "9.9.9"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.trusted_comment);
    publish("9.9.9", package(c.package_version), signer_, c.trusted_comment);
    SelfUpdater updater(config());
    ASSERT_TRUE(updater.check().value());
    const auto installed = updater.download_and_install();
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "the package is signed as \"" + c.trusted_comment +
                                     "\", not as \"vantorix 9.9.9 " + platform + "\"");
    expect_nothing_installed();
  }
  // A package labelled as the release tool labels it installs: see the test above.
}

TEST_F(SelfUpdaterTest, InstallFailuresLeaveTheShellAsItWas) {
  SelfUpdater unchecked(config());
  EXPECT_EQ(unchecked.download_and_install().error(),
            "no update to install: check for updates first");

  // A later check that finds nothing withdraws the update found before.
  publish("0.3.1", package("0.3.1"), signer_);
  // One updater for both checks: the first finds 0.3.1, the second sees a feed at the running
  // version 0.3.0 and must clear what the first found.
  SelfUpdater withdrawn(config());
  ASSERT_TRUE(withdrawn.check().value());
  publish("0.3.0", package("0.3.0"), signer_);
  ASSERT_FALSE(withdrawn.check().value());
  EXPECT_FALSE(withdrawn.download_and_install());

  publish("0.3.1", package("0.3.1"), signer_);
  // Replaces the package that publish() has just served, while the feed still names it: the check
  // succeeds and the download gets the 404.
  server_.serve(package_path("0.3.1"), "", 404);
  SelfUpdater missing(config());
  ASSERT_TRUE(missing.check().value());
  EXPECT_EQ(missing.download_and_install().error(), "the update server answered 404 Not Found");

  auto bad_key = config();
  bad_key.public_key = "not a key";
  publish("0.3.1", package("0.3.1"), signer_);
  SelfUpdater unusable(bad_key);
  // A bad key does not fail the check, because the key first matters when a package is to be
  // verified.
  ASSERT_TRUE(unusable.check().value());
  EXPECT_TRUE(unusable.download_and_install().error().starts_with(
      "the built-in update key is unusable: malformed public key"));

  // A package is at most 1 GiB: a larger announced length is refused before its body.
  server_.serve(
      kFeedPath,
      json{{"version", "0.3.1"},
           {"platforms",
            {{current_platform_key(), {{"url", server_.url("/liar")}, {"signature", "unused"}}}}}}
          .dump());
  // The limit of 1073741824 bytes is 1 << 30, and the announced 1000000000000 is far above it, so
  // no body of that size has to be sent.
  SelfUpdater oversized(config());
  ASSERT_TRUE(oversized.check().value());
  EXPECT_EQ(oversized.download_and_install().error(),
            "download failed: the answer is larger than the limit of 1073741824 bytes "
            "(announced: 1000000000000 bytes)");

  // One look at the end covers all the failures above, as an installation by any of them would
  // still show here.
  expect_nothing_installed();
}

}  // namespace
}  // namespace vantorix::testing
