#include "system/case_fold.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "system/utf8.hpp"

namespace vantorix::platform {
namespace {

// From first to last, every step-th code point folds to itself + delta; the ranges of two
// runs never overlap.
struct FoldRun {
  char32_t first;
  char32_t last;
  std::int32_t delta;
  std::uint8_t step;
};

constexpr FoldRun kRuns[] = {
#include "case_fold_table.inc"
};

}  // namespace

char32_t fold_case(char32_t c) {
  const auto* run = std::lower_bound(std::begin(kRuns), std::end(kRuns), c,
                                     [](const FoldRun& r, char32_t x) { return r.last < x; });
  if (run == std::end(kRuns) || c < run->first || (c - run->first) % run->step != 0) return c;
  return static_cast<char32_t>(static_cast<std::int32_t>(c) + run->delta);
}

std::string fold_case(std::string_view utf8) {
  std::string folded;
  folded.reserve(utf8.size());
  for (std::size_t i = 0, length = 0; i < utf8.size(); i += length) {
    if (const auto c = valid_code_point_at(utf8, i, length))
      append_utf8(folded, fold_case(*c));
    else
      folded.append(utf8.substr(i, length));
  }
  return folded;
}

}  // namespace vantorix::platform
