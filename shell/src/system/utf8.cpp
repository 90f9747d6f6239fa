/*
 * Converts between UTF-8 and UTF-16 and finds white space in UTF-8 text. UTF-8 is read through
 * next_sequence, which judges one sequence and says how many bytes to step over; that is at least
 * 1, so the loops advance even on malformed input. UTF-16 is read by for_each_utf16_code_point,
 * whose callback makes the difference between the lossy and the strict conversion.
 */
#include "system/utf8.hpp"

#include <cstdint>

namespace vantorix::platform {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
constexpr char32_t kReplacementChar = 0xFFFD;

struct Sequence {
  std::size_t length;  // bytes taken: the whole sequence, or its maximal invalid subpart
  bool valid;
};

// Reads the sequence starting at bytes[i] by the well-formed byte table of Unicode (D92),
// so overlong forms, surrogates and values above U+10FFFF are invalid.
Sequence next_sequence(std::string_view bytes, std::size_t i) {
  const auto lead = static_cast<unsigned char>(bytes[i]);
  if (lead < 0x80) return {1, true};
  std::size_t trailing = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // C0 and C1 could only start overlong forms of ASCII, so two-byte leads begin at C2.
  if (lead >= 0xC2 && lead <= 0xDF) {
    trailing = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trailing = 2;
    // The narrowed limits hold for the second byte alone: after E0 a byte under A0 would be
    // overlong, and after ED one above 9F would make a surrogate.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trailing = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {1, false};
  }
  for (std::size_t n = 1; n <= trailing; ++n) {
    // Only the bytes accepted so far are taken: E2 82 41 gives length 2, and 41 is then read
    // afresh as a letter.
    if (i + n >= bytes.size()) return {n, false};
    const auto b = static_cast<unsigned char>(bytes[i + n]);
    if (b < low || b > high) return {n, false};
    low = 0x80;
    high = 0xBF;
  }
  return {trailing + 1, true};
}

char32_t code_point(std::string_view bytes, std::size_t i, std::size_t length) {
  const auto lead = static_cast<unsigned char>(bytes[i]);
  if (length == 1) return lead;
  // The mask keeps the lead's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. E2 82 AC
  // starts as 2, becomes 0x82, then 0x20AC.
  char32_t c = lead & (0x7F >> length);
  for (std::size_t n = 1; n < length; ++n) c = (c << 6) | (bytes[i + n] & 0x3F);
  return c;
}

// Appends the UTF-8 form of the text; a lone surrogate asks on_unpaired whether to go on
// (with U+FFFD in its place) or to stop there.
template <class OnUnpaired>
void for_each_utf16_code_point(std::u16string_view text, std::string& out, OnUnpaired on_unpaired) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // For D83D DE00, 0x3D << 10 is 0xF400; adding 0x10000 and 0x200 gives U+1F600. The extra ++i
      // then steps over the low half.
      append_utf8(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      if (!on_unpaired()) return;
      append_utf8(out, kReplacementChar);
    } else {
      append_utf8(out, unit);
    }
  }
}

}  // namespace

// `i` must be below bytes.size(), as the lead byte is read without a check.
std::optional<char32_t> valid_code_point_at(std::string_view bytes, std::size_t i,
                                            std::size_t& length) {
  const Sequence seq = next_sequence(bytes, i);
  length = seq.length;
  if (!seq.valid) return std::nullopt;
  return code_point(bytes, i, seq.length);
}

// The caller passes a code point that is no surrogate and at most 0x10FFFF; nothing here checks
// it.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const Sequence seq = next_sequence(bytes, i);
    if (!seq.valid) return false;
    i += seq.length;
  }
  return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Sequence seq = next_sequence(bytes, i);
    if (seq.valid) {
      out.append(bytes.substr(i, seq.length));
    } else {
      out.append(kReplacement);
    }
    i += seq.length;
  }
  return out;
}

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t length = 0;
    const auto c = valid_code_point_at(text, begin, length);
    if (!c || !is_unicode_white_space(*c)) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Steps back over at most three continuation bytes to a possible lead, the longest sequence
    // being four bytes.
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
      --start;
    std::size_t length = 0;
    const auto c = valid_code_point_at(text, start, length);
    // The sequence must end exactly at `end`; otherwise stray continuation bytes after a space
    // would be cut off along with it.
    if (!c || start + length != end || !is_unicode_white_space(*c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t piece_start = 0;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 0;
    const auto c = valid_code_point_at(text, i, length);
    if (c && is_unicode_white_space(*c)) {
      // Two white-space characters in a row leave `i` equal to piece_start, so no empty piece is
      // added. The pieces are views into `text`, which must outlive them.
      if (i > piece_start) pieces.push_back(text.substr(piece_start, i - piece_start));
      piece_start = i + length;
    }
    i += length;
  }
  if (text.size() > piece_start) pieces.push_back(text.substr(piece_start));
  return pieces;
}

std::string utf16_to_utf8_lossy(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for_each_utf16_code_point(text, out, [] { return true; });
  return out;
}

std::optional<std::string> utf16_to_utf8_strict(std::u16string_view text) {
  std::string out;
  bool unpaired = false;
  // Returning false ends the walk at the first lone surrogate; the flag tells that apart from a
  // finished conversion.
  for_each_utf16_code_point(text, out, [&] {
    unpaired = true;
    return false;
  });
  if (unpaired) return std::nullopt;
  return out;
}

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 0;
    const char32_t c = valid_code_point_at(text, i, length).value_or(kReplacementChar);
    if (c >= 0x10000) {
      // U+1F600 less 0x10000 is 0xF600: its upper ten bits, 0x3D, give D83D and its lower ten,
      // 0x200, give DE00.
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
    i += length;
  }
  return out;
}

}  // namespace vantorix::platform
