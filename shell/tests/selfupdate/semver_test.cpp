/*
 * Checks the version parser and the ordering the self-updater needs to tell a newer release from
 * an older one. Texts go through parse_semver, which gives an empty result for anything that is
 * not a full semantic version, and the parsed values go to compare_precedence.
 */
#include "selfupdate/semver.hpp"

#include <gtest/gtest.h>

namespace vantorix::testing {
namespace {

using selfupdate::compare_precedence;
using selfupdate::parse_semver;

TEST(SemVer, OrdersVersionsByPrecedence) {
  // Ascending; every pair is checked both ways.
  const std::vector<std::string> ascending = {"0.3.0-alpha",
                                              "0.3.0-alpha.1",
                                              "0.3.0-alpha.beta",
                                              "0.3.0-beta",
                                              "0.3.0-beta.2",
                                              "0.3.0-beta.11",
                                              "0.3.0-rc.1",
                                              "0.3.0",
                                              "0.3.1-beta.1",
                                              "0.3.1",
                                              "0.3.10",
                                              "0.10.0",
                                              "1.0.0",
                                              "18446744073709551615.0.0"};
  // The list is sorted, so comparing the indices gives the expected answer, including equality
  // where i == j. Numeric parts must compare as numbers: "beta.2" comes before "beta.11" and 0.3.1
  // before 0.3.10, where comparing text would go wrong.
  for (std::size_t i = 0; i < ascending.size(); ++i) {
    const auto a = parse_semver(ascending[i]);
    ASSERT_TRUE(a) << ascending[i];
    for (std::size_t j = 0; j < ascending.size(); ++j) {
      const auto b = parse_semver(ascending[j]);
      ASSERT_TRUE(b) << ascending[j];
      EXPECT_EQ(compare_precedence(*a, *b), i <=> j) << ascending[i] << " vs " << ascending[j];
    }
  }
}

TEST(SemVer, IgnoresBuildMetadataForPrecedence) {
  const auto a = parse_semver("0.3.1+build.7");
  const auto b = parse_semver("0.3.1+exp.sha.5114f85");
  ASSERT_TRUE(a && b);
  // The build text is kept in the parsed value even though it has no say in the order.
  EXPECT_EQ(a->build, "build.7");
  EXPECT_EQ(compare_precedence(*a, *b), std::weak_ordering::equivalent);
  EXPECT_EQ(compare_precedence(*a, *parse_semver("0.3.1")), std::weak_ordering::equivalent);
  // Build metadata on both sides must not hide the pre-release part: rc.1 still comes before the
  // release.
  EXPECT_EQ(compare_precedence(*parse_semver("0.3.1-rc.1+b"), *a), std::weak_ordering::less);
}

TEST(SemVer, RefusesWhatIsNotASemanticVersion) {
  // 18446744073709551616 is 2^64, one more than fits in 64 bits, and must be refused rather than
  // wrap to 0. The largest accepted number, one less, is in the ascending list above.
  for (const char* text : {"",           "1",
                           "1.0",        "1.0.0.0",
                           "v1.0.0",     " 1.0.0",
                           "1.0.0 ",     "01.0.0",
                           "1.00.0",     "1.0.0-",
                           "1.0.0-01",   "1.0.0-a..b",
                           "1.0.0-a_b",  "1.0.0+",
                           "1.0.0+a..b", "1.0.0-é",
                           "1..0",       "18446744073709551616.0.0",
                           "-1.0.0",     "1.0.0-rc.1+b+c"}) {
    EXPECT_FALSE(parse_semver(text)) << '"' << text << '"';
  }
  // Leading zeros are allowed in words and in build metadata.
  for (const char* text : {"1.0.0-0a", "1.0.0-x.0", "1.0.0+001", "1.0.0-a-b--c"}) {
    // "0a" is a word because of its letter, and the lone "0" in "x.0" has no leading zero.
    EXPECT_TRUE(parse_semver(text)) << text;
  }
}

}  // namespace
}  // namespace vantorix::testing
