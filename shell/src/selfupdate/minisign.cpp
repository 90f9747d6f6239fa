/*
 * Parses minisign public keys and checks signature files against them, using OpenSSL for Ed25519,
 * BLAKE2b and Base64. A key must be parsed first, from its two-line text or from that text wrapped
 * in Base64. Verification then goes from format to key id to the file's signature and last to the
 * signature over the trusted comment. The comment is returned once both signatures hold, so a
 * caller that gets text back can rely on it as signed.
 */
#include "selfupdate/minisign.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace vantorix::selfupdate {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::string_view kLegacyAlgorithm = "Ed";     // Ed25519 over the file itself
constexpr std::string_view kPrehashedAlgorithm = "ED";  // Ed25519 over BLAKE2b-512(file)
constexpr std::size_t kSignatureSize = 64;

using Bytes = std::vector<std::uint8_t>;

bool is_base64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

// Canonical padded Base64 only: EVP_DecodeBlock alone would skip white space and
// count the padding as data.
std::optional<Bytes> decode_base64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
  // Everything before the padding must be from the alphabet, so a stray "=" in the middle or a
  // line break fails here. "====" fails too, because only its last two characters count as
  // padding.
  for (std::size_t i = 0; i < text.size() - padding; ++i)
    if (!is_base64_char(text[i])) return std::nullopt;
  Bytes out(text.size() / 4 * 3);
  const int size = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                   static_cast<int>(text.size()));
  if (size < 0) return std::nullopt;
  // EVP_DecodeBlock returns three bytes for every four characters: "QQ==" gives 3, and taking off
  // the padding of 2 leaves the single byte "A".
  out.resize(static_cast<std::size_t>(size) - padding);
  return out;
}

// The lines of a small text file, without their line ends; empty lines at the end are
// dropped, so a file may or may not end with a line break.
std::vector<std::string_view> text_lines(std::string_view text) {
  // The views point into the caller's text, which must outlive them.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    // Accepts files with Windows line ends; a carriage return left in place would spoil the Base64
    // lines and the signed comment.
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// minisign shows key ids as the hexadecimal of a little-endian 64-bit number.
std::string key_id_text(std::span<const std::uint8_t, 8> id) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  // Goes from the last byte to the first, so the bytes 01 02 03 04 05 06 07 08 print as
  // 0807060504030201.
  for (auto it = id.rbegin(); it != id.rend(); ++it) {
    text += kDigits[*it >> 4];
    text += kDigits[*it & 0xF];
  }
  return text;
}

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// True means the signature matched. A key that cannot be loaded or a failed OpenSSL call gives
// false as well, so callers report it like a mismatch.
bool ed25519_verify(const MinisignPublicKey& key, std::span<const std::uint8_t> signature,
                    std::span<const std::uint8_t> message) {
  const std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
  const std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
  if (!pkey || !context) return false;
  // The digest argument stays null because Ed25519 does its own hashing; for the same reason the
  // whole message goes through the one-shot call below.
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(),
                          message.size()) == 1;
}

std::optional<Bytes> blake2b512(std::span<const std::uint8_t> data) {
  Bytes digest(EVP_MAX_MD_SIZE);
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_blake2b512(), nullptr) != 1)
    return std::nullopt;
  // The buffer starts at the largest digest size OpenSSL has and is cut to what was written, as
  // its full length goes into the verification.
  digest.resize(size);
  return digest;
}

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view key_file) {
  const auto lines = text_lines(key_file);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix))
    return fail("malformed public key: expected a comment line and a key line");
  const auto bytes = decode_base64(lines[1]);
  // 42 bytes are the 2-byte algorithm, the 8-byte key id and the 32-byte Ed25519 key, copied below
  // from offsets 2 and 10.
  if (!bytes || bytes->size() != 42) return fail("malformed public key: bad key line");
  // A key line carries "Ed" whichever way its signatures are made; "ED" appears in signatures
  // alone.
  if (std::string_view(reinterpret_cast<const char*>(bytes->data()), 2) != kLegacyAlgorithm)
    return fail("malformed public key: unsupported algorithm");
  MinisignPublicKey key;
  std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
  std::copy_n(bytes->begin() + 10, 32, key.key.begin());
  return key;
}

// Base64 is undone twice: here around the whole key file, then for the key line inside it. The
// parsed key holds copies, so the decoded buffer may go when this returns.
Result<MinisignPublicKey> parse_embedded_public_key(std::string_view base64_key_file) {
  const auto file = decode_base64(base64_key_file);
  if (!file) return fail("malformed public key: not Base64");
  return parse_minisign_public_key(
      std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
}

Result<std::string> verify_minisign(const MinisignPublicKey& key, std::string_view message,
                                    std::string_view signature_file) {
  const auto lines = text_lines(signature_file);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix))
    return fail("malformed signature: expected four lines with an untrusted and a trusted comment");
  const auto signature_line = decode_base64(lines[1]);
  // 74 bytes in all, which makes the fixed-size subspans below valid.
  if (!signature_line || signature_line->size() != 2 + 8 + kSignatureSize)
    return fail("malformed signature: bad signature line");
  const auto global_signature = decode_base64(lines[3]);
  if (!global_signature || global_signature->size() != kSignatureSize)
    return fail("malformed signature: bad global signature line");

  const std::span<const std::uint8_t> line(*signature_line);
  const std::string_view algorithm(reinterpret_cast<const char*>(line.data()), 2);
  const auto key_id = line.subspan<2, 8>();
  const auto signature = line.subspan<10, kSignatureSize>();
  if (algorithm != kLegacyAlgorithm && algorithm != kPrehashedAlgorithm)
    return fail("malformed signature: unsupported algorithm");
  // Compared before any signature is computed, so that a wrong key gets its own message. Equal ids
  // prove nothing yet; the signatures decide.
  if (!std::equal(key_id.begin(), key_id.end(), key.key_id.begin()))
    return fail("signed with another key (key id " + key_id_text(key_id) + ", expected " +
                key_id_text(key.key_id) + ")");

  bool file_signed = false;
  // The signature file chooses the form: "ED" signs the 64-byte digest, "Ed" the message itself.
  // The two are not interchangeable, so the wrong branch would reject a good signature.
  if (algorithm == kPrehashedAlgorithm) {
    const auto digest = blake2b512(as_bytes(message));
    if (!digest) return fail("BLAKE2b-512 is not available");
    file_signed = ed25519_verify(key, signature, *digest);
  } else {
    file_signed = ed25519_verify(key, signature, as_bytes(message));
  }
  if (!file_signed) return fail("the signature does not match the file");

  // The global signature covers the file signature and the trusted comment together.
  const std::string_view trusted_comment = lines[2].substr(kTrustedPrefix.size());
  // The order is fixed by the format: 64 raw signature bytes, then the comment without its prefix
  // or line end. A comment taken from another file's signature therefore fails, even when both
  // were made with the same key.
  Bytes signed_comment(signature.begin(), signature.end());
  signed_comment.insert(signed_comment.end(), trusted_comment.begin(), trusted_comment.end());
  if (!ed25519_verify(key, *global_signature, signed_comment))
    return fail("the trusted comment does not match its signature");
  // Copied into a string, since the view points into the caller's signature text.
  return std::string(trusted_comment);
}

}  // namespace vantorix::selfupdate
