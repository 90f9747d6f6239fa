// Unpacking the mod archive from memory into the staging folder.
#pragma once

#include <filesystem>
#include <string_view>

#include "formats/zip_unpack.hpp"
#include "system/result.hpp"
#include "system/work_progress.hpp"

namespace vantorix::modupdate {

// Every entry in central-directory order; stored and deflate only, CRC-32 checked, through
// the shell's one unpacker (formats/zip_unpack.hpp).
// Failures: "zip ilegible: " + reader text for a buffer that is no ZIP archive (an empty
// one included); "el archivo contiene una ruta sospechosa" for a name that could leave
// the folder or is dangerous on Windows; "el archivo tiene demasiadas entradas" and
// "el archivo es demasiado grande al descomprimir" past `limits`; otherwise the reader's
// or the system's text alone; "instalacion cancelada" once `control` asks to stop. What was
// written before a failure stays in `staging`. Reports the files written (phase unpack).
Status extract_package(std::string_view archive, const std::filesystem::path& staging,
                       const platform::UnpackLimits& limits = {},
                       const platform::WorkControl& control = {});

}  // namespace vantorix::modupdate
