#include "modupdate/installed_version.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace vantorix::modupdate {
namespace {

using vantorix::testing::TempDir;
using vantorix::testing::write_test_file;

TEST(IsNewerVersion, ComparesPieceByPieceAsNumbers) {
  struct Case {
    const char* available;
    const char* installed;
    bool newer;
  };
  const Case cases[] = {
      {"1.2.0", "1.2", false},
      {"1.10", "1.9", true},
      {"1.9", "2.0", false},
      {"2.0", "2.0-beta", false},  // beta and the absent third piece are both 0
      {"1.2.3", "1.2.3b", false},  // 3b gives 3
      {"1.2.4", "1.2.3b", true},
      {"1.0.1", "1.0", true},
      {" 2.0", "1.0", false},                    // a leading blank makes the first piece 0
      {"99999999999999999999.0", "1.0", false},  // does not fit in 64 bits: 0
      {"18446744073709551615", "18446744073709551614", true},
      {"1-2", "1.1", true},  // "-" separates like "."
      {"", "", false},
      {"x", "0", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_newer_version(c.available, c.installed), c.newer)
        << c.available << " against " << c.installed;
}

TEST(ReadInstalledVersion, ReadsTheFirstVersionLine) {
  struct Case {
    const char* descriptor;
    std::optional<std::string> version;
  };
  const Case cases[] = {
      {"name=Vantorix\nmodversion=1.4.2\n", "1.4.2"},
      {"modversion=1.0\r\nmodversion=2.0\r\n", "1.0"},  // the first one counts
      {"  modversion=  3.1 \t\r\n", "3.1"},             // trimmed on both sides
      {"\xC2\xA0modversion=3.2\xE2\x80\x83", "3.2"},    // Unicode white space too
      {"modversion=\nmodversion=2.0", ""},              // an empty version is a version
      {"modversion = 1.2\n", std::nullopt},             // blanks around "=" do not count
      {"ModVersion=1.2\n", std::nullopt},               // case-sensitive
      {"\xEF\xBB\xBFmodversion=1.2\n", std::nullopt},   // a byte-order mark is no white space
      {"name=x\nmodversion=1.\xFF\n", std::nullopt},    // not UTF-8
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const TempDir mods;
    write_test_file(mods / "Vantorix" / "42" / "mod.info", c.descriptor);
    EXPECT_EQ(read_installed_version(mods.path(), "Vantorix"), c.version) << c.descriptor;
  }
  const TempDir empty;
  EXPECT_EQ(read_installed_version(empty.path(), "Vantorix"), std::nullopt);
}

}  // namespace
}  // namespace vantorix::modupdate
