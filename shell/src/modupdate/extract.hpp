// Unpacking the mod archive from memory into the staging folder.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/result.hpp"

namespace vantorix::modupdate {

// Every entry in central-directory order; stored and deflate only, CRC-32 checked.
// Failures: "zip ilegible: " + reader text for a buffer that is no ZIP archive (an empty
// one included); "el archivo contiene una ruta sospechosa" for a name that could leave
// the folder; otherwise the reader's or the system's text alone. What was written before
// a failure stays in `staging`.
Status extract_package(std::string_view archive, const std::filesystem::path& staging);

}  // namespace vantorix::modupdate
