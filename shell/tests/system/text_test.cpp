#include <gtest/gtest.h>

#include "system/utf8.hpp"

namespace vantorix::platform {
namespace {

TEST(Utf8, InvalidSequencesBecomeOneReplacementPerMaximalSubpart) {
  const std::string fffd = "\xEF\xBF\xBD";
  const struct {
    std::string_view bytes;
    std::string expected;
  } cases[] = {
      {"plain ascii", "plain ascii"},
      {"a\xFF" "b", "a" + fffd + "b"},
      {"\xE2\x82", fffd},                               // cut short
      {"\xE2\x82" "x", fffd + "x"},                     // cut short before an ASCII byte
      {"\xE0\x80\x80", fffd + fffd + fffd},             // overlong
      {"\xED\xA0\x80", fffd + fffd + fffd},             // a surrogate
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
      {"\xC0\xAF", fffd + fffd},
      {"\xF0\x9F\x8E" "!", fffd + "!"},
      {"\xF0\x9F\x8E\xAE ñ", "\xF0\x9F\x8E\xAE ñ"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_utf8_lossy(c.bytes), c.expected) << c.bytes;
    EXPECT_EQ(is_valid_utf8(c.bytes), c.expected == c.bytes) << c.bytes;
  }
}

TEST(Utf8, WhiteSpaceIsTheUnicodeProperty) {
  EXPECT_EQ(trim_white_space("\t\u00A0 a b\u3000\u2029\r\n"), "a b");
  EXPECT_EQ(trim_white_space("\u200B a"), "\u200B a");  // a zero width space is not white space
  EXPECT_EQ(trim_white_space("\xEF\xBB\xBFx"), "\xEF\xBB\xBFx");  // nor is a byte-order mark
  EXPECT_TRUE(is_blank(""));
  EXPECT_TRUE(is_blank(" \u0085\u1680\u2000\u200A\u202F\u205F\v\f"));
  EXPECT_FALSE(is_blank(" . "));

  const auto pieces = split_white_space("  VTX_READY\u00A0http://x  third\r\n");
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0], "VTX_READY");
  EXPECT_EQ(pieces[1], "http://x");
  EXPECT_EQ(pieces[2], "third");
  EXPECT_TRUE(split_white_space(" \n").empty());
}

TEST(Utf16, SurrogatePairsConvertAndUnpairedOnesAreReplaced) {
  const std::u16string pair = u"a\U0001F3AEb";
  EXPECT_EQ(utf16_to_utf8_lossy(pair), "a\xF0\x9F\x8E\xAE" "b");
  EXPECT_EQ(utf16_to_utf8_strict(pair), "a\xF0\x9F\x8E\xAE" "b");
  EXPECT_EQ(utf8_to_utf16("a\xF0\x9F\x8E\xAE" "b"), pair);

  const std::u16string lone = {u'x', char16_t(0xD800), u'y', char16_t(0xDC00)};
  EXPECT_EQ(utf16_to_utf8_lossy(lone), "x\xEF\xBF\xBDy\xEF\xBF\xBD");
  EXPECT_EQ(utf16_to_utf8_strict(lone), std::nullopt);
}

}  // namespace
}  // namespace vantorix::platform
