#include "modupdate/download.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <new>

#include "net/download_progress.hpp"
#include "system/utf8.hpp"

namespace vantorix::modupdate {
namespace {

// The archive is held in memory whole: this bounds what a server can make the shell hold.
constexpr std::uint64_t kArchiveMaxSize = std::uint64_t{1} << 30;

}  // namespace

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  if (context_ == nullptr) throw std::bad_alloc();
  restart();
}

void Sha256::restart() {
  if (EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
}

Sha256::~Sha256() {
  EVP_MD_CTX_free(context_);
}

void Sha256::update(std::string_view bytes) {
  EVP_DigestUpdate(context_, bytes.data(), bytes.size());
}

std::string Sha256::hex_digest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context_, digest, &length);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 0xF];
  }
  return hex;
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 hash;
  hash.update(bytes);
  return hash.hex_digest();
}

bool digest_matches(std::string_view expected, std::string_view actual_hex) {
  expected = platform::trim_white_space(expected);
  return std::ranges::equal(expected, actual_hex, [](char a, char b) {
    return platform::ascii_upper(a) == platform::ascii_upper(b);
  });
}

Result<std::string> download_package(const ModManifest& manifest,
                                     const platform::HttpOptions& http,
                                     const platform::WorkControl& control) {
  auto options = http;
  options.max_body_size = kArchiveMaxSize;
  // Hashed as the bytes arrive, while the next ones are on their way: no second pass.
  Sha256 hash;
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
  return std::move(response->body);
}

}  // namespace vantorix::modupdate
