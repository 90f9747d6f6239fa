// A second name for a file's bytes, for a new copy of a folder made mostly of the old one's
// files.
#pragma once

#include <filesystem>

#include "system/result.hpp"

namespace vantorix::platform {

// Puts a file at `to` with the bytes of `from`: a hard link where the file system allows one
// (nothing is copied, and nothing needs to reach the disk again), else a copy written as
// OutputOptions::flush asks, for flush_file_system to put on the disk. Fails with the
// system's text.
Status link_or_copy_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace vantorix::platform
