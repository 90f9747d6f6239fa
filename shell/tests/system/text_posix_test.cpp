// Texts of the POSIX layer: errno messages and byte paths.
#include <gtest/gtest.h>

#include "system/path_text.hpp"
#include "system/system_error.hpp"

namespace vantorix::platform {
namespace {

TEST(SystemError, TextCarriesTheSystemMessageAndNumber) {
  EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
  EXPECT_EQ(error_text(std::make_error_code(std::errc::permission_denied)),
            "Permission denied (os error 13)");
}

TEST(PathText, InvalidBytesBecomeReplacementCharacters) {
  EXPECT_EQ(path_to_text("/home/j\xC3\xBA/Zomboid"), "/home/j\xC3\xBA/Zomboid");
  // FF never occurs in UTF-8, so it alone becomes U+FFFD, written EF BF BD; the valid C3 BA above
  // passes unchanged.
  EXPECT_EQ(path_to_text("/tmp/\xFF"), "/tmp/\xEF\xBF\xBD");
  // A backslash is an ordinary byte in a POSIX name, so all four characters stay as given.
  EXPECT_EQ(path_from_text("C:\\M").native(), "C:\\M");
}

}  // namespace
}  // namespace vantorix::platform
