#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "system/case_fold.hpp"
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

TEST(CaseFold, NamesThatDifferInCaseAloneFoldToOneKey) {
  // Each row: spellings that a file system ignoring case takes for one name.
  const std::vector<std::vector<std::string>> same = {
      {"a.txt", "A.TXT"},
      {"\u00E9.txt", "\u00C9.txt"},                          // é É
      {"\u00FF", "\u0178"},                                   // ÿ Ÿ, far apart
      {"\u03C3", "\u03A3", "\u03C2"},                        // σ Σ and final ς
      {"s", "S", "\u017F"},                                   // long s
      {"k", "K", "\u212A"},                                   // Kelvin sign
      {"\u00DF", "\u1E9E"},                                   // ß ẞ
      {"\u01C4", "\u01C5", "\u01C6"},                        // DŽ Dž dž
      {"i", "I", "\u0131"},                                   // dotless i: Windows upper-cases it
      {"\u0436\u0443\u043A", "\u0416\u0423\u041A"},         // Cyrillic
      {"\u13A0", "\uAB70"},                                   // Cherokee
      {"\U00010400", "\U00010428"},                           // Deseret, past U+FFFF
      {"\U0001E900", "\U0001E922"},                           // Adlam
  };
  for (const auto& spellings : same) {
    for (const std::string& spelling : spellings)
      EXPECT_EQ(fold_case(spelling), fold_case(spellings[0])) << spelling;
  }
  // And names that stay apart.
  const std::pair<std::string, std::string> apart[] = {
      {"a", "\u00E4"},         // a ä
      {"e", "\u00E9"},         // e é
      {"i", "\u0130"},         // İ has no simple folding
      {"\u00DF", "ss"},        // ß is not folded to two letters
      {"\u4F50", "\u85E4"},    // CJK has no case
  };
  for (const auto& [a, b] : apart) EXPECT_NE(fold_case(a), fold_case(b)) << a << " " << b;
  // Invalid bytes pass unchanged, next to folded letters.
  EXPECT_EQ(fold_case("A\xFF\xC3"), "a\xFF\xC3");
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
