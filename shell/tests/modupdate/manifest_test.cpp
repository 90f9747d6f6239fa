/*
 * Follows the update manifest from JSON text to a status record. The parser is tried on plain
 * strings, the fetch against a local HTTPS server, and the status by setting the fetched version
 * against the mod.info of a temporary mods folder. Failures travel along as text: the fetch puts a
 * Spanish prefix before the cause, and the status record carries that text in its error member
 * instead of failing itself.
 */
#include "modupdate/manifest.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "modupdate/mod_status.hpp"
#include "modupdate/mod_test_config.hpp"
#include "system/path_text.hpp"
#include "support/https_test_server.hpp"
#include "support/temp_dir.hpp"
#include "support/user_folders.hpp"

namespace vantorix::modupdate {
namespace {

using ::testing::StartsWith;
using vantorix::testing::TempDir;
using vantorix::testing::HttpsTestServer;
using vantorix::testing::mod_test_config;
using vantorix::testing::write_test_file;

// Must be the path that fetch_manifest asks for below the base address, or the served document is
// never found.
constexpr const char* kManifestPath = "/vantorix/mod.json";
// The digest "ab" is no real SHA-256, which is enough here because these tests read the manifest
// without downloading the archive it names.
constexpr const char* kManifest =
    R"({"version":"1.4.0","url":"https://x/mod.zip","sha256":"ab","notes":"Nuevo"})";

// Unknown members such as "extra" are ignored and white space around the object is accepted. The
// form of address and digest is not checked at this stage: "u" and "s" pass below. Only notes may
// be absent, and it then reads as an empty string.
TEST(ParseManifest, ReadsTheFourMembers) {
  const auto manifest = parse_manifest(
      R"( {"sha256":"AB12","url":"https://h/m.zip","version":" 2.0 ","notes":"n","extra":[1,{}]} )"
      "\n");
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->version, " 2.0 ");  // used as received
  EXPECT_EQ(manifest->url, "https://h/m.zip");
  EXPECT_EQ(manifest->sha256, "AB12");
  EXPECT_EQ(manifest->notes, "n");

  const auto without_notes = parse_manifest(R"({"version":"1","url":"u","sha256":"s"})");
  ASSERT_TRUE(without_notes);
  EXPECT_EQ(without_notes->notes, "");
}

TEST(ParseManifest, RefusesWhatIsNotStrictlyAManifest) {
  // Notes may be left out but, once present, must be a string, so null is refused too. The other
  // members are required strings, and one object must fill the whole text.
  const char* documents[] = {
      R"({"version":"1","url":"u","sha256":"s","notes":null})",
      R"({"version":"1","url":"u","sha256":"s","notes":3})",
      R"({"version":1,"url":"u","sha256":"s"})",
      R"({"version":"1","url":"u"})",
      R"({"Version":"1","url":"u","sha256":"s"})",  // keys are case-sensitive
      R"({"version":"1","url":"u","sha256":"s"} x)",
      R"(["version","url","sha256"])",
  };
  for (const char* document : documents) {
    const auto manifest = parse_manifest(document);
    ASSERT_FALSE(manifest) << document;
    EXPECT_FALSE(manifest.error().empty()) << document;
  }
  // The document reader's description is passed on as it is.
  EXPECT_EQ(parse_manifest(R"({"version":"1","url":"u","sha256":"s","version":"2"})").error(),
            R"(duplicate key "version")");
}

TEST(FetchManifest, FailureTexts) {
  HttpsTestServer server;
  const ModUpdateConfig config = mod_test_config(server.base_url(), server.http_options());
  // Sets the answer at the manifest path, then fetches once, so each call below tests one
  // combination of body and status.
  const auto at = [&](std::string body, int status) {
    server.serve(kManifestPath, std::move(body), status);
    return fetch_manifest(config);
  };
  EXPECT_EQ(at("{}", 404).error(), "el servidor respondio 404 Not Found");
  // The body is a valid manifest here, which shows that the status code decides before the body
  // counts.
  EXPECT_EQ(at(kManifest, 500).error(), "el servidor respondio 500 Internal Server Error");
  // 599 has no standard reason phrase, so a fixed placeholder takes its place in the text.
  EXPECT_EQ(at(kManifest, 599).error(), "el servidor respondio 599 <unknown status code>");
  // Only the prefix is compared, since what follows is the JSON reader's own wording.
  EXPECT_THAT(at("{\"version\":", 200).error(), StartsWith("manifiesto ilegible: "));

  const auto fetched = at(kManifest, 200);
  ASSERT_TRUE(fetched) << fetched.error();
  EXPECT_EQ(fetched->version, "1.4.0");

  const ModUpdateConfig unreachable =
      mod_test_config(vantorix::testing::closed_port_url(), server.http_options());
  EXPECT_THAT(fetch_manifest(unreachable).error(),
              StartsWith("no se pudo consultar el servidor: "));

  // A base address that puts the manifest path in the query of a body that breaks off.
  const ModUpdateConfig cut{server.url("/cut/10"), "Vantorix", server.http_options()};
  EXPECT_THAT(fetch_manifest(cut).error(), StartsWith("manifiesto ilegible: "));

  // A manifest is at most 1 MiB and must arrive within the deadline.
  EXPECT_EQ(
      at(std::string(kManifest) + std::string((1 << 20) - std::strlen(kManifest) + 1, ' '), 200)
          .error(),
      "no se pudo consultar el servidor: the answer is larger than the limit of 1048576 "
      "bytes (announced: 1048577 bytes)");
  // The one-second deadline keeps this case short; the error gives it in milliseconds, hence 1000
  // ms.
  const ModUpdateConfig drip{server.url("/drip"), "Vantorix", server.http_options(),
                             std::chrono::seconds(1)};
  EXPECT_EQ(fetch_manifest(drip).error(),
            "no se pudo consultar el servidor: no complete answer within 1000 ms");
}

class ModStatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VTX_SKIP_UNLESS_USER_FOLDERS_DISPOSABLE();
    // No game folder is found on the disk unless a test makes one.
    user.emplace();
  }

  // Optional so that it is built in SetUp after the check there; a plain member would already
  // exist when SetUp starts.
  std::optional<vantorix::testing::UserFolders> user;
  HttpsTestServer server;
  // Initialised from the server, so it has to stay declared after it.
  ModUpdateConfig config = mod_test_config(server.base_url(), server.http_options());
};

TEST_F(ModStatusTest, ReportsInstalledAgainstAvailable) {
  const TempDir mods;
  write_test_file(mods / "Vantorix" / "42" / "mod.info", "modversion=1.3.9\n");
  const std::string mods_text = platform::path_to_text(mods.path());
  SettingsState state(AppSettings{mods_text, std::nullopt, std::nullopt});
  server.serve(kManifestPath, kManifest);

  // The whole text is compared, so the order of the keys and the null error count as well. The
  // folder goes through the JSON writer because a Windows path has backslashes that must be
  // escaped.
  const auto json = mod_status_json(mod_status(state, config));
  EXPECT_EQ(json.dump(),
            R"({"installed":"1.3.9","available":"1.4.0","notes":"Nuevo","update_available":true,)"
            R"("mods_dir":)" +
                nlohmann::json(mods_text).dump() + R"(,"error":null})");

  // With blanks around "=" the line does not count as a version. The installed version is then
  // unknown, and an update is offered although both numbers are 1.4.0.
  write_test_file(mods / "Vantorix" / "42" / "mod.info", "modversion = 1.4.0\n");
  const auto unversioned = mod_status(state, config);
  EXPECT_EQ(unversioned.installed, std::nullopt);
  EXPECT_TRUE(unversioned.update_available);

  write_test_file(mods / "Vantorix" / "42" / "mod.info", "modversion=1.4.0\n");
  EXPECT_FALSE(mod_status(state, config).update_available);
}

TEST_F(ModStatusTest, AManifestFailureEndsUpInTheRecord) {
  const TempDir mods;
  write_test_file(mods / "Vantorix" / "42" / "mod.info", "modversion=1.0\n");
  SettingsState state(AppSettings{platform::path_to_text(mods.path()), std::nullopt, std::nullopt});
  const ModUpdateConfig unreachable =
      mod_test_config(vantorix::testing::closed_port_url(), server.http_options());

  // The installed version is still reported when the server cannot be reached, but without an
  // available version there is no update to offer.
  const auto status = mod_status(state, unreachable);
  EXPECT_EQ(status.installed, "1.0");
  EXPECT_EQ(status.available, std::nullopt);
  EXPECT_EQ(status.notes, "");
  EXPECT_FALSE(status.update_available);
  EXPECT_THAT(status.error.value_or(""), StartsWith("no se pudo consultar el servidor: "));
  const auto json = mod_status_json(status);
  EXPECT_TRUE(json["available"].is_null());
  EXPECT_EQ(json["error"], *status.error);
}

TEST_F(ModStatusTest, WithoutAModsFolderTheServerIsStillAsked) {
  // No folder in the settings and none to find on the disk: nothing is installed, so any available
  // version counts as an update.
  SettingsState state(AppSettings{});
  server.serve(kManifestPath, kManifest);
  const auto status = mod_status(state, config);
  EXPECT_EQ(status.mods_dir, std::nullopt);
  EXPECT_EQ(status.installed, std::nullopt);
  EXPECT_EQ(status.available, "1.4.0");
  EXPECT_TRUE(status.update_available);
  EXPECT_EQ(mod_status_json(status).dump(),
            R"({"installed":null,"available":"1.4.0","notes":"Nuevo","update_available":true,)"
            R"("mods_dir":null,"error":null})");
}

}  // namespace
}  // namespace vantorix::modupdate
