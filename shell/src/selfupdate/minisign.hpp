// Checks minisign signatures: Ed25519 over the file ("Ed") or over its BLAKE2b-512
// digest ("ED"), plus the global signature that binds the trusted comment.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "system/result.hpp"

namespace vantorix::selfupdate {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// The contents of a public key file as minisign writes it: an untrusted comment line,
// then the Base64 key line.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view key_file);

// The whole public key file encoded once more in Base64, on one line (how the build
// carries the updater's key).
Result<MinisignPublicKey> parse_embedded_public_key(std::string_view base64_key_file);

// Succeeds only when the signature file (the text of a .minisig file) was made for
// exactly these bytes by the secret half of `key`. Returns the trusted comment.
Result<std::string> verify_minisign(const MinisignPublicKey& key, std::string_view message,
                                    std::string_view signature_file);

}  // namespace vantorix::selfupdate
