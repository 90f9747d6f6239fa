/*
 * Wraps OpenSSL's EVP interface to hash bytes given in pieces, held in memory or read from a file,
 * and compares the hexadecimal results. A Sha256 object owns one context from construction to
 * destruction: the constructor starts it, update feeds it and hex_digest closes it, after which
 * restart must come before more bytes.
 */
#include "modupdate/digest.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <new>
#include <vector>

#include "system/file_ops.hpp"
#include "system/utf8.hpp"

namespace vantorix::modupdate {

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
    // The high four bits go first: the byte 0x3A gives "3a".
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
  // Sequences of different length are unequal, so an empty or cut expected digest does not match a
  // full one.
  return std::ranges::equal(expected, actual_hex, [](char a, char b) {
    return platform::ascii_upper(a) == platform::ascii_upper(b);
  });
}

Result<std::string> file_sha256(const std::filesystem::path& file, const std::stop_token& stop) {
  std::ifstream in(platform::long_path(file), std::ios::binary);
  if (!in) return fail("cannot open " + file.string());
  Sha256 hash;
  std::vector<char> buffer(256 * 1024);
  while (in) {
    if (stop.stop_requested()) return fail("stopped");
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // The last read usually comes up short and ends the loop; gcount still gives the bytes it did
    // deliver.
    hash.update({buffer.data(), static_cast<std::size_t>(in.gcount())});
  }
  if (in.bad()) return fail("cannot read " + file.string());
  return hash.hex_digest();
}

}  // namespace vantorix::modupdate
