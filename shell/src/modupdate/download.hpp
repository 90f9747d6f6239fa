// Download of the mod archive into memory and its SHA-256 check.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "modupdate/digest.hpp"
#include "modupdate/manifest.hpp"
#include "net/http_client.hpp"
#include "system/result.hpp"
#include "system/work_progress.hpp"

namespace vantorix::modupdate {

// The archive is held in memory whole: this bounds what a server can make the shell hold.
inline constexpr std::uint64_t kArchiveMaxSize = std::uint64_t{1} << 30;

// GET of the manifest's url, exactly as given, at most 1 GiB; the status is not examined
// (an error page fails the digest check). A body that breaks off is resumed as `http` says.
// Writes nothing to disk. Reports the bytes received (phase download), then the check
// (phase verify). Failures:
//   "descarga fallida: " + client text      (no answer, too large)
//   "descarga incompleta: " + client text   (body cut short, every try to resume failed)
//   "el archivo descargado no coincide con el del servidor"
//   "instalacion cancelada"                  (`control` asked to stop)
Result<std::string> download_package(const ModManifest& manifest,
                                     const platform::HttpOptions& http,
                                     const platform::WorkControl& control = {});

}  // namespace vantorix::modupdate
