// SHA-256 digests, written as 64 lowercase hexadecimal digits: of the archive, and of the
// files that an index names.
#pragma once

#include <openssl/types.h>

#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>

#include "system/result.hpp"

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

// The digest of a file's bytes, read a piece at a time; fails when the file cannot be read,
// or when `stop` is asked.
Result<std::string> file_sha256(const std::filesystem::path& file, const std::stop_token& stop = {});

}  // namespace vantorix::modupdate
