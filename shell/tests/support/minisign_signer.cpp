/*
 * Makes minisign key and signature files with OpenSSL. The constructor draws the key pair and an
 * id of eight random bytes, which both kinds of file carry, so that a signature can be matched to
 * its key. sign() signs twice: first the message or its digest, then that signature together with
 * the trusted comment. Any OpenSSL failure throws.
 */
#include "support/minisign_signer.hpp"

#include <openssl/rand.h>

#include <stdexcept>

namespace vantorix::testing {
namespace {

std::string base64(std::string_view bytes) {
  // Four characters for every three bytes begun, and one for the NUL that EVP_EncodeBlock adds: 10
  // bytes need 16 + 1. The returned size leaves the NUL out, so the resize drops it.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int size = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                   reinterpret_cast<const unsigned char*>(bytes.data()),
                                   static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(size));
  return text;
}

std::string ed25519_sign(EVP_PKEY* key, std::string_view message) {
  struct ContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };
  const std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
  std::string signature(64, '\0');
  std::size_t size = signature.size();
  // No digest is named because Ed25519 does its own hashing; it also takes the whole message in
  // one call, not in pieces.
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key) != 1 ||
      EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
      size != signature.size())
    throw std::runtime_error("Ed25519 signing failed");
  return signature;
}

std::string blake2b512(std::string_view message) {
  std::string digest(64, '\0');
  unsigned int size = 0;
  if (EVP_Digest(message.data(), message.size(), reinterpret_cast<unsigned char*>(digest.data()),
                 &size, EVP_blake2b512(), nullptr) != 1 ||
      size != digest.size())
    throw std::runtime_error("BLAKE2b-512 failed");
  return digest;
}

}  // namespace

MinisignSigner::MinisignSigner() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")) {
  if (!key_ || RAND_bytes(reinterpret_cast<unsigned char*>(key_id_.data()), 8) != 1)
    throw std::runtime_error("cannot make an Ed25519 key pair");
}

std::string MinisignSigner::public_key_file() const {
  std::string key(32, '\0');
  std::size_t size = key.size();
  if (EVP_PKEY_get_raw_public_key(key_.get(), reinterpret_cast<unsigned char*>(key.data()),
                                  &size) != 1)
    throw std::runtime_error("cannot read the Ed25519 public key");
  // The tool names the key by its id, read as a little-endian 64-bit number.
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string id_text;
  // Goes from the last byte to the first: an id of bytes 01 02 03 04 05 06 07 08 reads
  // "0807060504030201".
  for (auto it = key_id_.rbegin(); it != key_id_.rend(); ++it) {
    const auto byte = static_cast<unsigned char>(*it);
    id_text += {kDigits[byte >> 4], kDigits[byte & 0xF]};
  }
  // The Base64 covers 2 + 8 + 32 = 42 bytes, which makes 56 characters.
  return "untrusted comment: minisign public key " + id_text + "\n" + base64("Ed" + key_id_ + key) +
         "\n";
}

std::string MinisignSigner::embedded_public_key() const {
  return base64(public_key_file());
}

std::string MinisignSigner::sign(std::string_view message, SignatureForm form,
                                 std::string_view trusted_comment) const {
  const bool prehashed = form == SignatureForm::prehashed;
  const std::string signature =
      ed25519_sign(key_.get(), prehashed ? blake2b512(message) : std::string(message));
  // Covers the 64 raw signature bytes, not their Base64 or the key id, followed by the comment
  // without its label or line end.
  const std::string global = ed25519_sign(key_.get(), signature + std::string(trusted_comment));
  return "untrusted comment: signature from minisign secret key\n" +
         base64((prehashed ? "ED" : "Ed") + key_id_ + signature) +
         "\ntrusted comment: " + std::string(trusted_comment) + "\n" + base64(global) + "\n";
}

}  // namespace vantorix::testing
