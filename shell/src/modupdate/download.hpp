// Download of the mod archive into memory and its SHA-256 check.
#pragma once

#include <openssl/types.h>

#include <string>
#include <string_view>

#include "modupdate/manifest.hpp"
#include "net/http_client.hpp"
#include "system/result.hpp"
#include "system/work_progress.hpp"

namespace vantorix::modupdate {

// SHA-256 over bytes given piece by piece.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  // Forgets every byte given so far.
  void restart();
  // 64 lowercase hexadecimal digits; once, after the last update.
  std::string hex_digest();

 private:
  EVP_MD_CTX* context_;
};

// 64 lowercase hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// The expected digest, trimmed of white space, has the same length as the actual one and
// equals it with ASCII letters compared regardless of case.
bool digest_matches(std::string_view expected, std::string_view actual_hex);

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
