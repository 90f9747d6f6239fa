// Unpacks a self-update archive: the application folder's contents, zipped with their
// Unix permissions so that the shell and the companion stay executable.
#pragma once

#include <filesystem>
#include <string_view>

#include "system/result.hpp"

namespace vantorix::selfupdate {

// Writes every entry of the ZIP archive held in `zip_bytes` below `folder`, which must
// exist, through the shell's one unpacker (formats/zip_unpack.hpp) and its name policy.
// Link entries are refused; programs keep their execute bits; files are flushed to the
// disk, because a rename makes them live right after.
Status unpack_app_archive(std::string_view zip_bytes, const std::filesystem::path& folder);

}  // namespace vantorix::selfupdate
