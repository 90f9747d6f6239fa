// The central directory read out of an archive's last bytes, as a hostile server may send
// them, and archives put together out of another one's entries.
#include "formats/zip_central_directory.hpp"

#include <gtest/gtest.h>

#include "formats/zip_unpack.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_builder.hpp"
#include "system/file_io.hpp"

namespace vantorix::platform {
namespace {

using vantorix::testing::make_zip;
using vantorix::testing::TempDir;

// Overwrites width bytes in place, lowest byte first as zip stores its numbers: 0xFFFE in two
// bytes becomes FE FF. The range must already lie inside the string, as nothing is appended.
void put(std::string& bytes, std::size_t at, std::size_t width, std::uint64_t value) {
  for (std::size_t i = 0; i < width; ++i, value >>= 8) bytes[at + i] = static_cast<char>(value & 0xFF);
}

TEST(ZipDirectory, FoundInTheLastBytesOnlyWhereItIsWhatItSays) {
  const std::string archive =
      make_zip({{"Vantorix/a.lua", "print('a')"}, {"Vantorix/b.lua", std::string(5000, 'b')}});
  // The end record is 22 bytes long when it has no comment, so this is where it starts. The
  // offsets below count from here.
  const std::size_t end = archive.size() - 22;  // no comment
  const auto place = find_zip_directory(archive, archive.size());
  ASSERT_TRUE(place);
  EXPECT_EQ(place->entries, 2u);
  EXPECT_EQ(place->offset + place->size, end);
  // The last bytes alone serve, as a range request brings them.
  const std::string_view tail = std::string_view(archive).substr(archive.size() - 100);
  // Two directory records with 14-byte names take at least 120 bytes, so these 100 bytes hold the
  // end record but not the whole directory. The offset must still count from the archive's start,
  // which is why the full size is passed along.
  const auto from_tail = find_zip_directory(tail, archive.size());
  ASSERT_TRUE(from_tail);
  EXPECT_EQ(from_tail->offset, place->offset);
  const auto entries =
      read_zip_directory(std::string_view(archive).substr(place->offset, place->size), place->entries);
  ASSERT_TRUE(entries);
  EXPECT_EQ((*entries)[1].name, "Vantorix/b.lua");
  EXPECT_EQ((*entries)[1].size, 5000u);
  // The first entry's local header opens the archive.
  EXPECT_EQ((*entries)[0].local_offset, 0u);

  // Each row overwrites one field of the end record: disk number at 4, total entries at 10,
  // directory size at 12, directory offset at 16, comment length at 20.
  const struct {
    std::string what;
    std::size_t at, width;
    std::uint64_t value;
  } lies[] = {
      {"another disk", end + 4, 2, 1},
      {"more entries than the directory holds", end + 10, 2, 0xFFFE},
      {"a directory past the archive's end", end + 16, 4, 0xFFFFF000},
      {"a directory that ends before the end record", end + 12, 4, 10},
      {"the 64-bit extension", end + 16, 4, 0xFFFFFFFF},
      {"a comment longer than what follows", end + 20, 2, 5},
  };
  for (const auto& lie : lies) {
    SCOPED_TRACE(lie.what);
    std::string changed = archive;
    put(changed, lie.at, lie.width, lie.value);
    const auto found = find_zip_directory(changed, changed.size());
    // Either step may refuse a lie. One that the search lets through, such as a wrong entry count,
    // has to fail when the directory itself is read.
    if (found) {
      EXPECT_FALSE(read_zip_directory(std::string_view(changed).substr(found->offset, found->size),
                                      found->entries));
    }
  }
  // A directory cut short by one byte no longer holds its last record whole, so the true count
  // cannot be met.
  EXPECT_FALSE(read_zip_directory(std::string_view(archive).substr(place->offset, place->size - 1),
                                  place->entries));
}

TEST(ZipDirectory, AnArchiveOfSomeEntriesUnpacksAsTheOriginalWould) {
  const std::string archive = make_zip({{"Vantorix/a.lua", "print('a')"},
                                        {"Vantorix/b.lua", std::string(5000, 'b')},
                                        {"Vantorix/c.lua", "print('c')"}});
  const auto place = find_zip_directory(archive, archive.size()).value();
  const auto entries =
      read_zip_directory(std::string_view(archive).substr(place.offset, place.size), place.entries)
          .value();
  // The second entry alone: its bytes run from its local header to the third's.
  const std::string_view local = std::string_view(archive).substr(
      entries[1].local_offset, entries[2].local_offset - entries[1].local_offset);
  // The entry moves from behind a.lua to the front of the new archive, so its old local offset no
  // longer holds there.
  const std::string some = assemble_zip({{entries[1].record, local}});
  const TempDir folder;
  // Unpacking with the consistency check on shows that the record and the moved local bytes still
  // agree.
  ASSERT_TRUE(unpack_zip(some, folder.path(), {.check_consistency = true}));
  EXPECT_EQ(read_file(folder / "Vantorix" / "b.lua"), std::string(5000, 'b'));
  EXPECT_FALSE(std::filesystem::exists(folder / "Vantorix" / "a.lua"));
}

}  // namespace
}  // namespace vantorix::platform
