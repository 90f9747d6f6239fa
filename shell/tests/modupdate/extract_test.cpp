/*
 * Unpacks archives built in memory into temporary staging folders, then checks either the files on
 * disk or the exact failure text. The successful case covers the layout of folders and the
 * replacement of existing files. The failing ones cover three sources of text: the ZIP reader, the
 * limits on size and entries, and the operating system.
 */
#include "modupdate/extract.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "support/zip_builder.hpp"

namespace vantorix::modupdate {
namespace {

using ::testing::StartsWith;
using vantorix::testing::make_zip;
using vantorix::testing::read_test_file;
using vantorix::testing::TempDir;
using vantorix::testing::ZipEntry;

std::string failure(const Status& status) {
  return status ? "no failure" : status.error();
}

TEST(ExtractPackage, WritesFoldersAndFilesInsideTheStagingFolder) {
  const TempDir staging;
  const std::string big(300000, 'z');  // several buffers' worth once inflated
  // The third entry uses backslashes as separators and must still end up in nested folders, as the
  // read of media/lua/client.lua below checks.
  const auto archive = make_zip({
      {"Vantorix/", ""},
      {"Vantorix/42/mod.info", "modversion=2.0\n"},
      {"Vantorix\\media\\lua\\client.lua", "print(1)", ZIP_CM_STORE},
      {"big.bin", big},
      {"kept.txt", "second"},
  });
  // The old content is longer than the new on purpose: written over without truncation, the file
  // would read "second and longer".
  vantorix::testing::write_test_file(staging / "kept.txt", "first, and longer");
  ASSERT_TRUE(extract_package(archive, staging.path()));
  EXPECT_EQ(read_test_file(staging / "Vantorix/42/mod.info"), "modversion=2.0\n");
  EXPECT_EQ(read_test_file(staging / "Vantorix/media/lua/client.lua"), "print(1)");
  EXPECT_EQ(read_test_file(staging / "big.bin"), big);
  EXPECT_EQ(read_test_file(staging / "kept.txt"), "second");  // truncated, then written
}

TEST(ExtractPackage, ReaderFailuresCarryTheReaderText) {
  // Without AES support in the ZIP library, the encrypted case could not reach the missing
  // password, so the test stops here.
  ASSERT_TRUE(zip_encryption_method_supported(ZIP_EM_AES_256, 1));
  std::string corrupted = make_zip({{"crc.txt", "CRC-CHECKED CONTENT", ZIP_CM_STORE}});
  // Storing the entry uncompressed leaves its text findable in the archive. Changing one letter
  // keeps every size and offset valid, so only the recorded CRC disagrees.
  corrupted[corrupted.find("CRC-CHECKED")] = 'c';

  struct Case {
    const char* what;
    std::string archive;
    std::string text;
  };
  const Case cases[] = {
      {"encrypted", make_zip({{"a.txt", "secret", ZIP_CM_DEFLATE, true}}), "No password provided"},
      {"bzip2",
       vantorix::testing::with_method(make_zip({{"a.txt", "packed", ZIP_CM_STORE}}), ZIP_CM_BZIP2),
       "Compression method not supported"},
      {"corrupted CRC", corrupted, "CRC error"},
      {"not a ZIP", "this is no archive at all", "zip ilegible: Not a zip archive"},
      {"empty", "", "zip ilegible: Not a zip archive"},
  };
  // Each case gets a fresh folder, so leftovers of one failed extraction cannot affect the next.
  for (const Case& c : cases) {
    const TempDir staging;
    EXPECT_EQ(failure(extract_package(c.archive, staging.path())), c.text) << c.what;
  }
}

TEST(ExtractPackage, LimitsHaveTextsOfTheirOwn) {
  // Each archive below breaks one limit only: 1001 bytes in a single entry, then three entries of
  // one byte each.
  const platform::UnpackLimits small{.max_total_size = 1000, .max_entries = 2};
  const TempDir staging;
  EXPECT_EQ(
      failure(extract_package(make_zip({{"a", std::string(1001, 'a')}}), staging.path(), small)),
      "el archivo es demasiado grande al descomprimir");
  EXPECT_EQ(failure(extract_package(make_zip({{"a", "1"}, {"b", "2"}, {"c", "3"}}), staging.path(),
                                    small)),
            "el archivo tiene demasiadas entradas");
}

TEST(ExtractPackage, SystemFailuresCarryTheSystemText) {
  const TempDir staging;
  // A file where a later entry needs a folder.
  const auto archive = make_zip({{"a", "file"}, {"a/b", "nested"}});
  // The system's wording and error number differ between platforms, so only the shape of the
  // suffix is checked.
  EXPECT_THAT(failure(extract_package(archive, staging.path())),
              ::testing::AllOf(::testing::HasSubstr(" (os error "), ::testing::EndsWith(")")));
}

}  // namespace
}  // namespace vantorix::modupdate
