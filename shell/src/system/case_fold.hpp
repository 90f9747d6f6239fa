// One key for the names that a file system which ignores case takes for one name.
#pragma once

#include <string>
#include <string_view>

namespace vantorix::platform {

// Unicode's simple case folding of `c` (é for É, σ for ς and Σ, s for ſ, k for the Kelvin
// sign), also making dotless ı one with i and I, as Windows does when it upper-cases names
// to compare them. Generated from Unicode's data by tools/generate_case_fold.py.
char32_t fold_case(char32_t c);

// The text with every valid UTF-8 sequence folded as above; invalid bytes stay as they are.
// Names that Windows (or a Linux file system that ignores case) takes for one name fold to
// one text.
std::string fold_case(std::string_view utf8);

}  // namespace vantorix::platform
