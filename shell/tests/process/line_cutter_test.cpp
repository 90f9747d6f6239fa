// How the launcher cuts a program's output into lines, on every system.
#include <gtest/gtest.h>

#include "process/launcher.hpp"

namespace vantorix::platform {
namespace {

struct Cut {
  std::vector<std::string> chunks;
  std::vector<std::string> lines;  // the stream's end included
};

std::vector<std::string> cut_stream(LineCutter cutter, const std::vector<std::string>& chunks) {
  std::vector<std::string> lines;
  for (const std::string& chunk : chunks)
    for (std::string& line : cutter.push(chunk)) lines.push_back(std::move(line));
  if (auto rest = cutter.finish()) lines.push_back(*rest);
  return lines;
}

TEST(LineCutter, CutsAtTheFirstLineFeedElseTheFirstCarriageReturn) {
  const Cut cases[] = {
      {{"a\nb\n"}, {"a\n", "b\n"}},
      {{"a\r\n"}, {"a\r\n"}},
      // A carriage return ends a line only while no line feed is pending with it.
      {{"a\r", "\n"}, {"a\r", "\n"}},
      {{"a\rb\n"}, {"a\rb\n"}},
      {{"a\rb"}, {"a\r", "b"}},
      {{"ab", "c", "d\nrest"}, {"abcd\n", "rest"}},
      {{"", "\n\n"}, {"\n", "\n"}},
      {{"no end"}, {"no end"}},
      {{}, {}},
  };
  for (const Cut& cut : cases) {
    EXPECT_EQ(cut_stream(LineCutter(), cut.chunks), cut.lines)
        << ::testing::PrintToString(cut.chunks);
  }
}

TEST(LineCutter, DeliversALongLineCutOnACharacterBoundaryAndDropsItsRest) {
  // Lines of at most eight bytes, end-of-line byte included.
  const Cut cases[] = {
      {{"1234567\n", "12345678\n"}, {"1234567\n", "12345678"}},
      // Delivered once the limit is passed; the rest goes up to its end, over several reads.
      {{"123456789", "abc", "def\nnext\n"}, {"12345678", "next\n"}},
      {{"123456789abc\rnext"}, {"12345678", "next"}},
      {{"123456789abc", "\r", "\n"}, {"12345678", "\n"}},
      {{"12345678"}, {"12345678"}},
      // A character across the limit is left out whole; one that ends at it is kept.
      {{"1234567\xc3\xa9\n"}, {"1234567"}},
      {{"123456\xe2\x82\xac\n"}, {"123456"}},
      {{"12345\xf0\x9f\x98\x80"}, {"12345"}},
      {{"12345\xe2\x82\xac\n"}, {"12345\xe2\x82\xac"}},
      // Bytes that are not UTF-8 are cut at the limit.
      {{std::string(12, '\x80')}, {std::string(8, '\x80')}},
  };
  for (const Cut& cut : cases) {
    EXPECT_EQ(cut_stream(LineCutter(8), cut.chunks), cut.lines)
        << ::testing::PrintToString(cut.chunks);
  }

  // The shell's own limit, 64 KiB, reached over many reads.
  std::vector<std::string> chunks(20, std::string(4096, 'x'));
  chunks.push_back("\nok\n");
  EXPECT_EQ(cut_stream(LineCutter(), chunks),
            (std::vector<std::string>{std::string(65536, 'x'), "ok\n"}));
}

}  // namespace
}  // namespace vantorix::platform
