/*
 * Checks that a downloaded archive is handed over only when its SHA-256 matches the expected
 * digest, and which Spanish text comes back otherwise. The digest helpers are tested first on
 * known values, and the same values then serve as expectations for bodies fetched from a local
 * HTTPS server. The failures fall into three groups: a digest mismatch, a download refused before
 * its body is read, and a body that breaks off.
 */
#include "modupdate/download.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/https_test_server.hpp"

namespace vantorix::modupdate {
namespace {

using ::testing::StartsWith;
using vantorix::testing::HttpsTestServer;

constexpr const char* kMismatch = "el archivo descargado no coincide con el del servidor";
// SHA-256 of "abc" (FIPS 180-4's first example) and of empty input.
constexpr const char* kAbcDigest =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr const char* kEmptyDigest =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TEST(Digest, MatchesWithoutRegardToCaseOrSurroundingBlanks) {
  EXPECT_EQ(sha256_hex("abc"), kAbcDigest);
  EXPECT_EQ(sha256_hex(""), kEmptyDigest);
  struct Case {
    std::string expected;
    bool matches;
  };
  // Only blanks around the digest and letter case are forgiven. The 63 and 65 digit cases show
  // that sharing a prefix with the real digest is not enough.
  const Case cases[] = {
      {kAbcDigest, true},
      {"BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", true},
      {std::string(kAbcDigest) + "\n", true},
      {std::string(" \t") + kAbcDigest + "\xE2\x80\x83", true},  // Unicode white space too
      {"", false},
      {std::string(kAbcDigest).substr(0, 63), false},
      {std::string(kAbcDigest) + "0", false},
      {std::string(kAbcDigest).replace(0, 1, "c"), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(digest_matches(c.expected, sha256_hex("abc")), c.matches) << c.expected;
}

TEST(DownloadPackage, AnswersTheVerifiedBody) {
  HttpsTestServer server;
  server.serve("/mod.zip", "abc");
  server.serve("/empty.zip", "");
  const auto options = server.http_options();
  const auto body = download_package({"1", server.url("/mod.zip"), kAbcDigest, ""}, options);
  ASSERT_TRUE(body) << body.error();
  EXPECT_EQ(*body, "abc");
  // An empty body is no failure in itself: it is accepted when the digest is that of empty input.
  EXPECT_EQ(download_package({"1", server.url("/empty.zip"), kEmptyDigest, ""}, options), "");
  // Redirects are followed to the archive.
  const auto moved =
      download_package({"1", server.url("/redirect?to=/mod.zip"), kAbcDigest, ""}, options);
  EXPECT_EQ(moved, "abc");
}

TEST(DownloadPackage, FailureTexts) {
  HttpsTestServer server;
  server.serve("/mod.zip", "abc");
  const auto options = server.http_options();
  // The digest defaults to that of "abc", so a case that gives only a URL fails because of the URL
  // or its answer. An unexpected success becomes "no failure", which matches none of the expected
  // texts.
  const auto text = [&](std::string url, std::string digest = kAbcDigest) {
    const auto body = download_package({"1", std::move(url), std::move(digest), ""}, options);
    return body ? std::string("no failure") : body.error();
  };
  EXPECT_EQ(text(server.url("/mod.zip"), kEmptyDigest), kMismatch);
  // An empty digest does not switch the check off; it counts as a mismatch.
  EXPECT_EQ(text(server.url("/mod.zip"), ""), kMismatch);
  // The status is not examined: an error page fails the digest check.
  EXPECT_EQ(text(server.url("/missing.zip")), kMismatch);
  EXPECT_THAT(text("mod.zip"), StartsWith("descarga fallida: "));
  EXPECT_THAT(text("file:///etc/hostname"), StartsWith("descarga fallida: "));
  EXPECT_THAT(text("ftp://127.0.0.1/mod.zip"), StartsWith("descarga fallida: "));
  // These two end with a prefix of their own, which tells a body that was not received whole from
  // a request that could not be made.
  EXPECT_THAT(text(server.url("/cut/5000")), StartsWith("descarga incompleta: "));
  EXPECT_THAT(text(server.url("/stall")), StartsWith("descarga incompleta: "));
  // An archive is at most 1 GiB: a larger announced length is refused before its body.
  EXPECT_EQ(text(server.url("/liar")),
            "descarga fallida: the answer is larger than the limit of 1073741824 bytes "
            "(announced: 1000000000000 bytes)");
}

}  // namespace
}  // namespace vantorix::modupdate
