/*
 * Passes literal JSON texts to parse_release_feed and checks both outcomes of its result, the
 * filled-in feed or an error. The accepting tests assert success before they read through the
 * result, since the fields exist only then. The refusing test runs a table of texts, several of
 * them one step away from a valid feed, and ends with one exact error text. No files or shared
 * state are involved, so the tests can run in any order.
 */
#include "selfupdate/release_feed.hpp"

#include <gtest/gtest.h>

namespace vantorix::testing {
namespace {

using selfupdate::parse_release_feed;

// The unknown keys "future" and "size" are there on purpose: a feed with keys that the reader does
// not know must still be accepted.
TEST(ReleaseFeed, ReadsAFeedWithItsPlatforms) {
  const auto feed = parse_release_feed(R"({
    "version": "0.3.1-rc.1", "notes": "Arreglos", "date": "2026-12-15T18:00:00Z",
    "platforms": {
      "linux-x86_64": {"url": "https://u.example/v.zip", "signature": "untrusted comment: x\n"},
      "windows-x86_64": {"url": "https://u.example/v.exe", "signature": "s", "size": 3}
    },
    "future": [1, 2]
  })");
  ASSERT_TRUE(feed) << feed.error();
  EXPECT_EQ(feed->version, "0.3.1-rc.1");
  // The pre-release part is split at its dots and kept as text: "rc.1" gives "rc" and "1", not a
  // number.
  EXPECT_EQ(feed->semver.pre_release, (std::vector<std::string>{"rc", "1"}));
  EXPECT_EQ(feed->notes, "Arreglos");
  EXPECT_EQ(feed->date, "2026-12-15T18:00:00Z");
  ASSERT_EQ(feed->platforms.size(), 2u);
  EXPECT_EQ(feed->platforms.at("linux-x86_64").url, "https://u.example/v.zip");
  // In the raw string the \n is a JSON escape of two characters; here it must have become a real
  // line break.
  EXPECT_EQ(feed->platforms.at("linux-x86_64").signature, "untrusted comment: x\n");
}

TEST(ReleaseFeed, NotesAndDateMayBeLeftOut) {
  const auto feed = parse_release_feed(R"({"version": "1.0.0", "platforms": {}})");
  ASSERT_TRUE(feed) << feed.error();
  EXPECT_EQ(feed->notes, "");
  // Missing notes read as empty text, but a missing date stays distinguishable from an empty one.
  EXPECT_EQ(feed->date, std::nullopt);
}

TEST(ReleaseFeed, RefusesUnreadableFeeds) {
  // A valid member, so that the cases using it can only be refused for the version, notes or date
  // beside it.
  const std::string platforms = R"("platforms": {"linux-x86_64": {"url": "u", "signature": "s"}})";
  // Null notes are refused although notes may be left out: absent and null are not the same.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"not JSON", "<html>404</html>"},
      {"empty", ""},
      {"an array", "[]"},
      {"byte-order mark",
       "\xEF\xBB\xBF"
       R"({"version": "1.0.0", "platforms": {}})"},
      {"no version", "{" + platforms + "}"},
      {"version not a string", R"({"version": 1, )" + platforms + "}"},
      {"version not semantic", R"({"version": "1.2", )" + platforms + "}"},
      {"notes null", R"({"version": "1.0.0", "notes": null, )" + platforms + "}"},
      {"date a number", R"({"version": "1.0.0", "date": 20261215, )" + platforms + "}"},
      {"no platforms", R"({"version": "1.0.0"})"},
      {"platforms an array", R"({"version": "1.0.0", "platforms": []})"},
      {"package not an object", R"({"version": "1.0.0", "platforms": {"linux-x86_64": "u"}})"},
      {"package without signature",
       R"({"version": "1.0.0", "platforms": {"linux-x86_64": {"url": "u"}}})"},
      {"url twice inside a package",
       R"({"version": "1.0.0", "platforms": {"linux-x86_64": {"url": "u", "url": "v", "signature": "s"}}})"},
  };
  for (const auto& [what, text] : cases) {
    const auto feed = parse_release_feed(text);
    EXPECT_FALSE(feed) << what;
  }
  // The document reader's description is passed on as it is.
  EXPECT_EQ(
      parse_release_feed(R"({"version": "1.0.0", "platforms": {}, "version": "9.0.0"})").error(),
      R"(duplicate key "version")");
}

}  // namespace
}  // namespace vantorix::testing
