// Signs as the minisign tool does, in-process, so that the self-updater's tests run where the
// tool cannot (under Wine): a throw-away Ed25519 key pair with a random key id, its public
// key file, and signature files in both forms.
#pragma once

#include <openssl/evp.h>

#include <memory>
#include <string>
#include <string_view>

namespace vantorix::testing {

enum class SignatureForm {
  prehashed,  // "ED": Ed25519 over the BLAKE2b-512 digest of the file (the tool's default)
  legacy,     // "Ed": Ed25519 over the file itself
};

class MinisignSigner {
 public:
  MinisignSigner();  // throws when OpenSSL cannot make a key

  // The public key file: an untrusted comment line and the Base64 of "Ed", key id, key.
  std::string public_key_file() const;
  // The same file Base64-encoded on one line, as the build carries it.
  std::string embedded_public_key() const;
  // The signature file for `message`: untrusted comment, signature line, trusted comment and
  // the global signature over the signature and the trusted comment.
  std::string sign(std::string_view message, SignatureForm form = SignatureForm::prehashed,
                   std::string_view trusted_comment = "release") const;

 private:
  struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
  };
  std::unique_ptr<EVP_PKEY, KeyFree> key_;
  std::string key_id_ = std::string(8, '\0');
};

}  // namespace vantorix::testing
