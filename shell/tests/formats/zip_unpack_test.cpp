// The one unpacker's entry-name policy, for the mod archive and the shell's package alike.
// The callers' own tests hold their texts.
#include "formats/zip_unpack.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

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
      // Near the names Windows reserves, but not them.
      {"CONFIG", "CONFIG"},
      {"console.txt", "console.txt"},
      {"x.aux", "x.aux"},
      {"COM10", "COM10"},
      {"lpt0.log", "lpt0.log"},
      {"nul_file/", "nul_file/"},
      {".hidden", ".hidden"},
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

TEST(ZipUnpackNames, NamesThatCouldLeaveTheFolderOrMisleadWindowsAreRefused) {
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
      // Harmless here, dangerous on Windows: devices, names Windows would change, streams.
      "CON",
      "aux.txt",
      "dir/NUL",
      "Com1.log",
      "lpt9",
      "nul.tar.gz",
      "CON .txt",
      "COM\xC2\xB9",
      "conout$",
      "a./b",
      "a /c",
      "...",
      "a/C:x",
      "file.txt:stream",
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

// Small limits, so that a small real archive can pass them.
constexpr UnpackLimits kSmall{.max_total_size = 64 * 1024, .max_entries = 10};

std::uint64_t bytes_below(const fs::path& folder) {
  std::uint64_t total = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) total += entry.file_size();
  return total;
}

TEST(ZipUnpackLimits, AnArchiveCannotUnpackPastTheLimits) {
  const std::string zeros(1 << 20, '\0');  // deflates to about 1 KiB
  std::vector<vantorix::testing::ZipEntry> bombs;
  for (int i = 0; i < 8; ++i) bombs.push_back({"bomb" + std::to_string(i), zeros});
  std::vector<vantorix::testing::ZipEntry> eleven, ten_at_the_limit;
  // std::string("f"): mingw's GCC 12 warns falsely (-Wrestrict) on "f" + std::string.
  for (int i = 0; i < 11; ++i) eleven.push_back({std::string("f") + std::to_string(i), "x"});
  for (int i = 0; i < 10; ++i)
    ten_at_the_limit.push_back(
        {std::string("f") + std::to_string(i), std::string(64 * 1024 / 10, 'y')});
  ten_at_the_limit.back().content += std::string(64 * 1024 % 10, 'y');

  struct Case {
    const char* what;
    std::string archive;
    std::optional<UnpackError::Kind> refused;
    std::uint64_t most_written;  // bytes on the disk afterwards, at most
  };
  using enum UnpackError::Kind;
  const Case cases[] = {
      {"a bomb, announced", make_zip({{"bomb.bin", zeros}}), too_large, 0},
      // The central directory passes; the bytes written are counted all the same.
      {"a bomb that announces 1 KiB",
       vantorix::testing::with_announced_size(make_zip({{"bomb.bin", zeros}}), 1024), too_large,
       kSmall.max_total_size},
      // Written on several threads at once, against one count.
      {"bombs that announce 1 KiB each",
       vantorix::testing::with_announced_size(make_zip(bombs), 1024), too_large,
       kSmall.max_total_size},
      {"one entry too many", make_zip(eleven), too_many_entries, 0},
      {"exactly at the limits", make_zip(ten_at_the_limit), std::nullopt, kSmall.max_total_size},
  };
  for (const UnpackOptions& caller : kCallers) {
    UnpackOptions options = caller;
    options.limits = kSmall;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      const TempDir folder;
      const auto unpacked = unpack_zip(c.archive, folder.path(), options);
      if (c.refused) {
        ASSERT_FALSE(unpacked);
        EXPECT_EQ(unpacked.error().kind, *c.refused) << unpacked.error().text;
      } else {
        EXPECT_TRUE(unpacked) << unpacked.error().text;
      }
      EXPECT_LE(bytes_below(folder.path()), c.most_written);
    }
  }
  // The defaults are those of issue 14.
  EXPECT_EQ(UnpackLimits{}.max_total_size, std::uint64_t{4} << 30);
  EXPECT_EQ(UnpackLimits{}.max_entries, 100'000u);
}

// Files are written on several threads; what is left and what is reported are those of an
// unpack that takes one entry after the other.
TEST(ZipUnpackOrder, TheArchiveOrderDecidesAsOneEntryAfterTheOther) {
  // The same file under other spellings, each right after a large one that a second thread
  // would still be writing: the last one wins. Paths that differ in case alone, ASCII or
  // not, are one file on Windows (where two threads writing it at once fail with a sharing
  // violation), two here; the later one is read either way.
  const std::string large(4 << 20, 'L');
  const std::string duplicates = make_zip({{"d/same.txt", large},
                                           {"d\\same.txt", "second"},
                                           {"Case.txt", large},
                                           {"case.txt", "lower"},
                                           {"\u00C9.txt", large},
                                           {"\u00E9.txt", "accented"}});
  for (const UnpackOptions& options : kCallers) {
    const TempDir folder;
    const auto unpacked = unpack_zip(duplicates, folder.path(), options);
    ASSERT_TRUE(unpacked) << unpacked.error().text;
    EXPECT_EQ(read_test_file(folder / "d/same.txt"), "second");
    EXPECT_EQ(read_test_file(folder / "case.txt"), "lower");
    EXPECT_EQ(read_test_file(folder / fs::path(u8"\u00E9.txt")), "accented");
  }

  // Of two faults, the one met first in the archive is reported, though the later one is
  // found without inflating anything.
  std::string faults = make_zip({{"ok.txt", "fine"},
                                 {"damaged.txt", "CRC-CHECKED CONTENT", ZIP_CM_STORE},
                                 {"../escape.txt", "evil"}});
  faults[faults.find("CRC-CHECKED")] = 'c';
  for (const UnpackOptions& options : kCallers) {
    const TempDir folder;
    const auto unpacked = unpack_zip(faults, folder.path(), options);
    ASSERT_FALSE(unpacked);
    EXPECT_EQ(unpacked.error().kind, UnpackError::Kind::io);
    EXPECT_EQ(unpacked.error().text, "CRC error");
    EXPECT_EQ(read_test_file(folder / "ok.txt"), "fine");
  }
}

}  // namespace
}  // namespace vantorix::platform
