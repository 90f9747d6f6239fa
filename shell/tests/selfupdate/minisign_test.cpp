/*
 * Checks minisign verification against signatures that MinisignSigner makes during the run. The
 * fixture parses its signer's public key before each test, and the tests then alter the message,
 * the trusted comment, the key or the text of the signature file. Where error texts are compared,
 * they show which check refused, so a signature that does not match is kept apart from a file that
 * cannot be read. The last test turns to the two key parsers, for the key file and for the
 * embedded form.
 */
#include "selfupdate/minisign.hpp"

#include <gtest/gtest.h>

#include "support/minisign_signer.hpp"

namespace vantorix::testing {
namespace {

using selfupdate::parse_embedded_public_key;
using selfupdate::parse_minisign_public_key;
using selfupdate::verify_minisign;

class MinisignTest : public ::testing::Test {
 protected:
  void SetUp() override { key_ = *parse_minisign_public_key(signer_.public_key_file()); }

  MinisignSigner signer_;
  // The explicit length keeps the NUL after "package", where the string would otherwise end after
  // 14 bytes. It also counts the literal's closing NUL, which is thus the last byte of the
  // message.
  std::string message_ = std::string("PK\3\4 a package\0 with binary bytes\xff", 35);
  selfupdate::MinisignPublicKey key_;
};

TEST_F(MinisignTest, AcceptsBothSignatureFormsAndReturnsTheTrustedComment) {
  for (const auto form : {SignatureForm::prehashed, SignatureForm::legacy}) {
    const auto signature = signer_.sign(message_, form, "version 0.3.1");
    const auto verified = verify_minisign(key_, message_, signature);
    ASSERT_TRUE(verified) << verified.error();
    EXPECT_EQ(*verified, "version 0.3.1");
  }
}

TEST_F(MinisignTest, RefusesAChangedByteInEitherForm) {
  for (const auto form : {SignatureForm::prehashed, SignatureForm::legacy}) {
    const auto signature = signer_.sign(message_, form);
    // Both ends of the message, so a check that skipped either would show; flipping one bit always
    // gives a different byte.
    for (const std::size_t at : {std::size_t{0}, message_.size() - 1}) {
      auto changed = message_;
      changed[at] ^= 0x01;
      const auto verified = verify_minisign(key_, changed, signature);
      ASSERT_FALSE(verified);
      EXPECT_EQ(verified.error(), "the signature does not match the file");
    }
    EXPECT_FALSE(verify_minisign(key_, message_ + "x", signature));
  }
}

TEST_F(MinisignTest, RefusesAChangedTrustedComment) {
  auto signature = signer_.sign(message_, SignatureForm::prehashed, "version 0.3.1");
  // The new text is as long as the old and the message is untouched, so only the signature over
  // the comment can fail.
  signature.replace(signature.find("version 0.3.1"), 13, "version 9.9.9");
  const auto verified = verify_minisign(key_, message_, signature);
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error(), "the trusted comment does not match its signature");
}

TEST_F(MinisignTest, RefusesASignatureOfAnotherKey) {
  const MinisignSigner other;
  const auto verified = verify_minisign(key_, message_, other.sign(message_));
  ASSERT_FALSE(verified);
  EXPECT_TRUE(verified.error().starts_with("signed with another key")) << verified.error();
}

TEST_F(MinisignTest, RefusesAnotherKeyThatClaimsTheSameKeyId) {
  // Same key id, other key bytes: only the Ed25519 check can tell.
  auto impostor = *parse_minisign_public_key(MinisignSigner().public_key_file());
  // Without this the differing id could already refuse the key, and the key bytes would go
  // untested.
  impostor.key_id = key_.key_id;
  const auto signature = signer_.sign(message_, SignatureForm::legacy);
  EXPECT_FALSE(verify_minisign(impostor, message_, signature));
}

TEST_F(MinisignTest, RefusesMalformedSignatureFiles) {
  const auto good = signer_.sign(message_, SignatureForm::prehashed);
  // Offset just past the n-th line feed; line_end(0) is 0. The text must hold n line feeds: a
  // failed find gives npos, and npos + 1 wraps to 0.
  const auto line_end = [&](int n) {
    std::size_t at = 0;
    for (int i = 0; i < n; ++i) at = good.find('\n', at) + 1;
    return at;
  };
  const std::string first = good.substr(0, line_end(1));
  const std::string second = good.substr(line_end(1), line_end(2) - line_end(1));
  const std::string rest = good.substr(line_end(2));
  // A signature line of the right size whose algorithm is neither "Ed" nor "ED".
  std::string unknown_algorithm = second;
  // In Base64 'R' is 17 and 'S' is 18, so the decoded 'E' (0x45) becomes 'I' (0x49) while the
  // length stays the same.
  unknown_algorithm[0] = 'S';  // "RU..." becomes "SU...": the first byte changes

  const std::vector<std::pair<std::string, std::string>> cases = {
      {"empty", ""},
      {"two lines only", first + second},
      {"no untrusted comment", "comment\n" + second + rest},
      {"no trusted comment", first + second + "comment: x\n" + rest.substr(rest.find('\n') + 1)},
      {"signature line not Base64", first + "!!!!\n" + rest},
      {"signature line too short", first + "RUTM05r+3w34Uw==\n" + rest},
      {"unknown algorithm", first + unknown_algorithm + rest},
      {"global signature cut", good.substr(0, good.size() - 10) + "\n"},
      {"extra line", good + "more\n"},
  };
  for (const auto& [what, text] : cases) {
    const auto verified = verify_minisign(key_, message_, text);
    ASSERT_FALSE(verified) << what;
    EXPECT_TRUE(verified.error().starts_with("malformed signature: "))
        << what << ": " << verified.error();
  }
}

TEST_F(MinisignTest, ReadsTheEmbeddedKeyFormAndRefusesMalformedKeys) {
  const auto embedded = signer_.embedded_public_key();
  // The cut to 151 characters below relies on this: were the key no longer than that, substr would
  // return it whole and it would be accepted.
  ASSERT_EQ(embedded.size(), 152u);
  const auto key = parse_embedded_public_key(embedded);
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(key->key, key_.key);
  EXPECT_EQ(key->key_id, key_.key_id);

  const auto text = signer_.public_key_file();
  const auto key_line = text.substr(text.find('\n') + 1, 56);
  // The cut line keeps 52 characters, still whole Base64 groups of four, so its length is what is
  // wrong. The stars and "=" make up the full 56, so there it is the alphabet. "RUTM" replaces the
  // first three decoded bytes, the two of the algorithm among them.
  const std::vector<std::pair<std::string, std::string>> key_files = {
      {"empty", ""},
      {"key line only", key_line + "\n"},
      {"key line cut", "untrusted comment: k\n" + key_line.substr(0, 52) + "\n"},
      {"key line not Base64", "untrusted comment: k\n" + std::string(55, '*') + "=\n"},
      {"another algorithm", "untrusted comment: k\nRUTM" + key_line.substr(4) + "\n"},
  };
  for (const auto& [what, file] : key_files) {
    const auto parsed = parse_minisign_public_key(file);
    ASSERT_FALSE(parsed) << what;
    EXPECT_TRUE(parsed.error().starts_with("malformed public key: ")) << what;
  }
  std::string first_changed = embedded;
  first_changed[0] = 'x';
  for (const std::string& embedded_key :
       {std::string(), embedded.substr(0, 151), first_changed, key_line}) {
    EXPECT_FALSE(parse_embedded_public_key(embedded_key)) << embedded_key;
  }
}

}  // namespace
}  // namespace vantorix::testing
