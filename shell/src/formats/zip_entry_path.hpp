// The unpacker's entry-name policy: where an entry of a ZIP archive may be written.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace vantorix::platform {

// The path below `folder` that the entry `name` (as the reader decodes it) is written to,
// or nothing when the name is refused, by the policy described at unpack_zip.
std::optional<std::filesystem::path> entry_output_path(const std::filesystem::path& folder,
                                                       std::string_view name);

bool is_zip_separator(char c);

}  // namespace vantorix::platform
