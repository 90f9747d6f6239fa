// Links as the installation sees them: the reparse-point attribute, read without
// following the link.
#include <gtest/gtest.h>

#include "system/file_ops.hpp"
#include "system/is_link.hpp"
#include "system/path_text.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace vantorix::platform {
namespace {

namespace fs = std::filesystem;

// "link" -> "target" (holding "file"), made by the test set-up on the Linux side.
std::optional<fs::path> linux_links() {
  const auto folder = vantorix::testing::get_env("VTX_TEST_LINUX_LINKS");
  if (!folder) return std::nullopt;
  return path_from_text(*folder);
}

TEST(WindowsLinks, ADirectoryLinkIsALinkAndAPlainFolderIsNot) {
  const auto links = linux_links();
  if (!links) GTEST_SKIP() << "no directory link was made for this run";
  ASSERT_TRUE(path_exists(*links / "link" / "file"));  // the link leads to its target
  EXPECT_TRUE(is_link(*links / "link"));
  EXPECT_TRUE(is_link(long_path(*links / "link")));  // the installation's form
  EXPECT_FALSE(is_link(*links / "target"));
  EXPECT_FALSE(is_link(long_path(*links / "target")));
  EXPECT_FALSE(is_link(*links / "missing"));

  // Removing a link never enters what it points to. (Wine cannot remove a Linux link
  // through the Windows API, so whether the link itself goes is not seen here.)
  remove_tree(*links / "link");
  EXPECT_TRUE(path_exists(*links / "target" / "file"));
}

}  // namespace
}  // namespace vantorix::platform
