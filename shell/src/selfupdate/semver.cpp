/*
 * Parses semantic versions and orders them by precedence, which decides whether the updater offers
 * and installs a release. The parser cuts the text from the right: build metadata, then
 * pre-release, then exactly three numbers. The comparison relies on what the parser enforced,
 * above all that numeric identifiers have no leading zeros, so a SemVer filled in another way may
 * sort wrongly.
 */
#include "selfupdate/semver.hpp"

#include <algorithm>
#include <charconv>
#include <tuple>

namespace vantorix::selfupdate {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

// Sets no limit on length: pre-release numbers stay text and may exceed 64 bits.
bool is_number(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text)
    if (!is_digit(c)) return false;
  return true;
}

// A numeric part: "0" or digits without a leading zero, fitting in 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  if (!is_number(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  // Digits alone can still overflow: 18446744073709551616 is refused here.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Dot-separated non-empty identifiers of [0-9A-Za-z-].
std::optional<std::vector<std::string>> parse_identifiers(std::string_view text) {
  std::vector<std::string> identifiers;
  while (true) {
    const auto dot = text.find('.');
    const auto identifier = text.substr(0, dot);
    // Catches empty text, "a..b" and also "a.", whose last round sees an empty rest.
    if (identifier.empty()) return std::nullopt;
    for (const char c : identifier)
      if (!is_identifier_char(c)) return std::nullopt;
    identifiers.emplace_back(identifier);
    if (dot == std::string_view::npos) return identifiers;
    text.remove_prefix(dot + 1);
  }
}

std::weak_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool a_number = is_number(a);
  const bool b_number = is_number(b);
  if (a_number && b_number) {
    // Numbers without leading zeros: the longer one is larger, else compare as text.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a <=> b;
  }
  // A number sorts below a word, so 1.0.0-1 comes before 1.0.0-alpha.
  if (a_number != b_number)
    return a_number ? std::weak_ordering::less : std::weak_ordering::greater;
  return a <=> b;
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer version;
  // Build metadata goes first because it may hold a '-': 1.0.0+a-b has no pre-release.
  const auto plus = text.find('+');
  if (plus != std::string_view::npos) {
    const auto build = text.substr(plus + 1);
    if (!parse_identifiers(build)) return std::nullopt;
    version.build = build;
    text = text.substr(0, plus);
  }
  // Only the first '-' separates; 1.0.0-x-1 has the single identifier "x-1".
  const auto dash = text.find('-');
  if (dash != std::string_view::npos) {
    auto pre_release = parse_identifiers(text.substr(dash + 1));
    if (!pre_release) return std::nullopt;
    for (const auto& identifier : *pre_release)
      if (is_number(identifier) && identifier.size() > 1 && identifier[0] == '0')
        return std::nullopt;
    version.pre_release = std::move(*pre_release);
    text = text.substr(0, dash);
  }
  std::uint64_t* const parts[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto dot = text.find('.');
    const bool last = i == 2;
    if (last != (dot == std::string_view::npos)) return std::nullopt;
    const auto number = parse_number(text.substr(0, dot));
    if (!number) return std::nullopt;
    *parts[i] = *number;
    if (!last) text.remove_prefix(dot + 1);
  }
  return version;
}

// Build metadata is ignored, so 1.0.0+a and 1.0.0+b are equivalent and neither updates the other.
std::weak_ordering compare_precedence(const SemVer& a, const SemVer& b) {
  if (const auto order =
          std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch);
      order != 0)
    return order;
  // A release sorts after all of its pre-releases.
  if (a.pre_release.empty() != b.pre_release.empty())
    return a.pre_release.empty() ? std::weak_ordering::greater : std::weak_ordering::less;
  const auto common = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < common; ++i)
    if (const auto order = compare_identifier(a.pre_release[i], b.pre_release[i]); order != 0)
      return order;
  // With all shared identifiers equal, the longer list wins: 1.0.0-rc comes before 1.0.0-rc.1.
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace vantorix::selfupdate
