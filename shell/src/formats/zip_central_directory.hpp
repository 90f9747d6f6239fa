// Reading a ZIP archive's central directory byte for byte. The archive reader turns a NUL
// inside an entry name into a space, so names are checked for NUL here, in the raw bytes.
#pragma once

#include <string_view>
#include <vector>

namespace vantorix::platform {

// For each central-directory entry, in order: whether its name, or the Unicode name in
// its extra field, holds a NUL. Empty when the directory cannot be walked.
std::vector<bool> names_with_nul(std::string_view archive);

}  // namespace vantorix::platform
