/*
 * Fetches the archive into memory and hands it over only when its digest is the manifest's. The
 * HTTP client feeds the hash through its hooks during the transfer, so the digest is ready to be
 * finished once the body is complete.
 */
#include "modupdate/download.hpp"

#include <algorithm>
#include <cstdint>

#include "net/download_progress.hpp"

namespace vantorix::modupdate {

Result<std::string> download_package(const ModManifest& manifest,
                                     const platform::HttpOptions& http,
                                     const platform::WorkControl& control) {
  auto options = http;
  options.max_body_size = kArchiveMaxSize;
  // Hashed as the bytes arrive, while the next ones are on their way: no second pass.
  Sha256 hash;
  // The hash must cover exactly the body that is kept: when the client starts the body over, the
  // pieces hashed before that are forgotten. The hooks refer to the local hash, which outlives the
  // call.
  platform::HttpHooks hooks{
      .body_pieces = [&hash](std::string_view piece) { hash.update(piece); },
      .body_restarted = [&hash] { hash.restart(); },
      .progress = platform::report_download(control),
      .stop = control.stop,
  };
  control.report({.phase = platform::WorkPhase::download});
  auto response = platform::http_get(manifest.url, options, hooks);
  if (!response) {
    switch (response.error().stage) {
      case platform::HttpStage::stopped:
        return fail(std::string(kInstallCancelled));
      case platform::HttpStage::request:
        return fail("descarga fallida: " + response.error().description);
      case platform::HttpStage::body:
        break;
    }
    return fail("descarga incompleta: " + response.error().description);
  }
  const std::uint64_t size = response->body.size();
  control.report({.phase = platform::WorkPhase::verify, .done = size, .total = size});
  if (!digest_matches(manifest.sha256, hash.hex_digest()))
    return fail("el archivo descargado no coincide con el del servidor");
  // Moved, since a copy would briefly hold the archive in memory twice.
  return std::move(response->body);
}

}  // namespace vantorix::modupdate
