// The test signer and the shell's verifier against the minisign command itself, so that
// neither can drift from the format the publisher's tool reads and writes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "selfupdate/minisign.hpp"
#include "selfupdate/posix_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace vantorix::testing {
namespace {

using ::testing::HasSubstr;

constexpr SignatureForm kForms[] = {SignatureForm::prehashed, SignatureForm::legacy};

class MinisignToolTest : public ::testing::Test {
 protected:
  void SetUp() override { write_test_file(file_, message_); }

  TempDir folder_;
  std::filesystem::path file_ = folder_ / "package.zip";
  std::string message_ = std::string("PK\3\4 a package\0 with binary bytes\xff", 35);
};

TEST_F(MinisignToolTest, TheToolVerifiesTheTestSignersSignatures) {
  const MinisignSigner signer;
  const auto public_key = folder_ / "signer.pub";
  write_test_file(public_key, signer.public_key_file());
  const auto signature = folder_ / "package.zip.minisig";
  const std::string verify =
      "minisign -V -p " + quoted(public_key) + " -m " + quoted(file_) + " -x " + quoted(signature);
  for (const auto form : kForms) {
    write_test_file(signature, signer.sign(message_, form, "version 0.3.1"));
    EXPECT_THAT(command_output(verify), HasSubstr("Trusted comment: version 0.3.1"));
    // The tool refuses it for a changed file, so the check above is not vacuous.
    write_test_file(file_, message_ + "x");
    EXPECT_THROW(command_output(verify + " 2>/dev/null"), std::runtime_error);
    write_test_file(file_, message_);
  }
}

TEST_F(MinisignToolTest, TheShellVerifiesTheToolsKeysAndSignatures) {
  const MinisignToolKeys keys(folder_.path(), "publisher");
  const auto key = selfupdate::parse_minisign_public_key(read_test_file(keys.public_key_file));
  ASSERT_TRUE(key) << key.error();
  for (const auto form : kForms) {
    const auto verified =
        selfupdate::verify_minisign(*key, message_, keys.sign(file_, form, "version 0.3.1"));
    ASSERT_TRUE(verified) << verified.error();
    EXPECT_EQ(*verified, "version 0.3.1");
  }
}

}  // namespace
}  // namespace vantorix::testing
