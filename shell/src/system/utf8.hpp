// UTF-8 and UTF-16 text helpers: validation, lossy decoding, Unicode white space and ASCII
// case.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorix::platform {

bool is_valid_utf8(std::string_view bytes);

// The letter in upper case when it is an ASCII letter; any other character as it is.
template <class Char>
constexpr Char ascii_upper(Char c) {
  return c >= 'a' && c <= 'z' ? static_cast<Char>(c - 'a' + 'A') : c;
}

// The code point whose UTF-8 sequence starts at bytes[i], with the sequence's `length`; for
// an invalid sequence nothing, `length` then taking its maximal subpart.
std::optional<char32_t> valid_code_point_at(std::string_view bytes, std::size_t i,
                                            std::size_t& length);

// Appends the UTF-8 sequence of a code point.
void append_utf8(std::string& out, char32_t c);

// Valid UTF-8 with every invalid sequence (its maximal subpart) replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// The Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// For valid UTF-8 text: white space removed at both ends.
std::string_view trim_white_space(std::string_view text);

// True when the text is empty or made only of white space.
bool is_blank(std::string_view text);

// The pieces between runs of white space; empty pieces are dropped.
std::vector<std::string_view> split_white_space(std::string_view text);

// UTF-16 to UTF-8: the lossy form turns an unpaired surrogate into U+FFFD,
// the strict form gives nothing for it.
std::string utf16_to_utf8_lossy(std::u16string_view text);
std::optional<std::string> utf16_to_utf8_strict(std::u16string_view text);

// UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::u16string utf8_to_utf16(std::string_view text);

}  // namespace vantorix::platform
