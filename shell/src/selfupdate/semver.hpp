// Semantic versions (MAJOR.MINOR.PATCH[-PRE-RELEASE][+BUILD]) and their precedence.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorix::selfupdate {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers; empty for a release
  std::string build;                     // kept, but ignored by precedence
};

// Strict: no leading "v", no leading zeros in numbers, no empty identifiers.
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence: numbers first; a pre-release sorts before its release; pre-release
// identifiers compare numerically when both are numbers, numbers before words, words in
// ASCII order, and a longer list after its own prefix. Build metadata is ignored, so
// 1.0.0+a and 1.0.0+b are equivalent.
std::weak_ordering compare_precedence(const SemVer& a, const SemVer& b);

}  // namespace vantorix::selfupdate
