// The file index, read as the hostile document it may be.
#include "modupdate/file_index.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vantorix::modupdate {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

// Has the accepted form of a digest, 64 lowercase hexadecimal digits, so that cases using it are
// refused for another reason.
const std::string kDigest(64, 'a');

json entry(const std::string& path, std::uint64_t size = 1) {
  return {{"path", path}, {"size", size}, {"sha256", kDigest}};
}

TEST(FileIndex, ReadsEachFileAndRefusesWhatCouldLeaveTheModFolder) {
  // The sizes add up to 16, within the limit of 100, and the unknown "other" key is ignored.
  const auto index = parse_file_index(
      json{{"files", {entry("Vantorix/42/mod.info", 15), entry("Vantorix/a b/é.lua")}}, {"other", 1}}
          .dump(),
      100);
  ASSERT_TRUE(index) << index.error();
  ASSERT_EQ(index->size(), 2u);
  EXPECT_EQ((*index)[0].path, "Vantorix/42/mod.info");
  EXPECT_EQ((*index)[0].size, 15u);
  EXPECT_EQ((*index)[0].sha256, kDigest);

  // Each document is meant to break one rule, and the expected fragment shows which rule refused
  // it. The pair "É.lua" and "é.lua" shows that duplicates are found without regard to case beyond
  // ASCII too, since both names would be one file on a case-insensitive file system. The sizes 60
  // and 41 each fit the limit of 100, but their sum of 101 does not.
  const struct {
    std::string what;
    json document;
    std::string failure;
  } refused[] = {
      {"a parent component", {{"files", {entry("Vantorix/../x")}}}, "refused path"},
      {"an absolute path", {{"files", {entry("/etc/passwd")}}}, "refused path"},
      {"a drive", {{"files", {entry("C:/x")}}}, "refused path"},
      {"a backslash", {{"files", {entry("Vantorix\\\\x")}}}, "refused path"},
      {"an empty component", {{"files", {entry("Vantorix//x")}}}, "refused path"},
      {"a device name", {{"files", {entry("Vantorix/aux.lua")}}}, "refused path"},
      {"a folder", {{"files", {entry("Vantorix/x/")}}}, "refused path"},
      {"one file twice", {{"files", {entry("Vantorix/x"), entry("Vantorix/x")}}}, "twice"},
      {"one file in two cases", {{"files", {entry("Vantorix/É.lua"), entry("Vantorix/é.lua")}}}, "twice"},
      {"a digest in capitals", {{"files", {{{"path", "x"}, {"size", 1}, {"sha256", std::string(64, 'A')}}}}},
       "no digest"},
      {"a negative size", {{"files", {{{"path", "x"}, {"size", -1}, {"sha256", kDigest}}}}}, "is not"},
      {"sizes past the limit", {{"files", {entry("a", 60), entry("b", 41)}}}, "more than 100 bytes"},
      {"no list", {{"file", json::array()}}, "\"files\" array"},
      {"more files than an archive holds", {{"files", json::array()}}, "more than 65535 files"},
  };
  // Taken by value because the last case fills its own document inside the loop, while the table
  // is const.
  for (auto c : refused) {
    SCOPED_TRACE(c.what);
    // Counting from 0 to 65535 inclusive adds 65536 entries, one too many. Distinct names and
    // sizes of 0 keep the duplicate and total size checks from refusing the list first.
    if (c.what == "more files than an archive holds")
      for (int i = 0; i <= 65535; ++i)
        c.document["files"].push_back(entry(std::to_string(i) + ".lua", 0));
    const auto parsed = parse_file_index(c.document.dump(), 100);
    ASSERT_FALSE(parsed);
    EXPECT_THAT(parsed.error(), HasSubstr(c.failure));
  }
}

}  // namespace
}  // namespace vantorix::modupdate
