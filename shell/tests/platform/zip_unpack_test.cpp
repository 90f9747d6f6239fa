// The one unpacker's entry-name policy, for the mod archive and the shell's package alike.
// The callers' own tests hold their texts.
#include "platform/zip_unpack.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "support/zip_builder.hpp"

namespace vantorix::platform {
namespace {

namespace fs = std::filesystem;
using vantorix::testing::make_zip;
using vantorix::testing::read_test_file;
using vantorix::testing::TempDir;

constexpr std::string_view kNulPlaceholder = "nul#name";

// Puts a NUL into every stored "nul#name", in the local header and the central
// directory alike (the writer would not take it).
std::string with_nul_names(std::string archive) {
  for (auto at = archive.find(kNulPlaceholder); at != std::string::npos;
       at = archive.find(kNulPlaceholder, at + 1))
    archive[at + 3] = '\0';
  return archive;
}

// The mod's options and the package's: one name policy for both.
const UnpackOptions kCallers[] = {
    {},
    {.unix_modes = true, .flush_files = true, .check_consistency = true},
};

TEST(ZipUnpackNames, AcceptedNamesAreReadAsWindowsPaths) {
  struct Case {
    const char* name;
    const char* written_as;  // relative to the folder; a name ending in "/" is a folder
  };
  const Case cases[] = {
      {"a/./b", "a/b"},
      {"a//c/", "a/c/"},
      {"Vantorix\\media\\lua\\client.lua", "Vantorix/media/lua/client.lua"},
      {"x/\\y", "x/y"},
      {"dots..in..name", "dots..in..name"},
  };
  for (const UnpackOptions& options : kCallers) {
    for (const Case& c : cases) {
      const TempDir folder;
      const std::string_view expected = c.written_as;
      const bool is_folder = expected.ends_with('/');
      const auto unpacked = unpack_zip(
          make_zip({{.name = c.name, .content = is_folder ? "" : "data"}}), folder.path(), options);
      ASSERT_TRUE(unpacked) << c.name << ": " << unpacked.error().text;
      if (is_folder)
        EXPECT_TRUE(fs::is_directory(folder / c.written_as)) << c.name;
      else
        EXPECT_EQ(read_test_file(folder / c.written_as), "data") << c.name;
    }
  }
}

TEST(ZipUnpackNames, NamesThatCouldLeaveTheFolderAreRefused) {
  const char* names[] = {
      "..",
      "../x",
      "a/../b",
      "a/..",
      "a\\..\\..\\b",
      "./x",
      ".",
      "/x",
      "/tmp/evil",
      "\\x",
      "//server/share/x",
      "\\\\?\\C:\\x",
      "C:x",
      "c:/x",
      kNulPlaceholder.data(),
  };
  for (const UnpackOptions& options : kCallers) {
    for (const char* name : names) {
      const TempDir parent;
      const auto folder = parent / "staging";
      fs::create_directory(folder);
      const auto archive = with_nul_names(
          make_zip({{"fine/first.txt", "written before"}, {name, "evil", ZIP_CM_STORE}}));
      const auto unpacked = unpack_zip(archive, folder, options);
      ASSERT_FALSE(unpacked) << name;
      EXPECT_EQ(unpacked.error().kind, UnpackError::Kind::suspicious_name) << name;
      // The entry before the bad one was written; nothing lies outside the folder.
      EXPECT_TRUE(fs::exists(folder / "fine/first.txt")) << name;
      EXPECT_EQ(std::distance(fs::directory_iterator(parent.path()), {}), 1) << name;
    }
  }
}

}  // namespace
}  // namespace vantorix::platform
