// The one folder swap, by exchange and by two renames, with real folders.
#include "system/folder_swap.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "system/system_error.hpp"
#include "support/temp_dir.hpp"

namespace vantorix::platform {
namespace {

namespace fs = std::filesystem;
using vantorix::testing::read_test_file;
using vantorix::testing::TempDir;
using vantorix::testing::write_test_file;

// Renames that fail from the chosen call on, up to another; the others are real.
int rename_calls = 0;
int first_failing = 0;
int last_failing = 0;
Status rename_failing(const fs::path& from, const fs::path& to, const WaitingForRelease&,
                      const std::stop_token&) {
  ++rename_calls;
  if (rename_calls >= first_failing && rename_calls <= last_failing)
    return fail(os_error_text(EBUSY));
  return rename_folder(from, to);
}

std::string version_in(const fs::path& folder) {
  return fs::exists(folder / "version") ? read_test_file(folder / "version") : "-";
}

// Whether the file system of the temporary folder can exchange two folders.
bool exchange_supported() {
  const TempDir root;
  fs::create_directory(root / "a");
  fs::create_directory(root / "b");
  return exchange_paths(root / "a", root / "b").value_or(false);
}

TEST(FolderSwap, PutsTheNewCopyInAndKeepsThePreviousOne) {
  // Where the exchange cannot run, the swap falls back to two renames.
  const bool exchange = exchange_supported();
  struct Case {
    const char* what;
    SwapMethod method;
    bool installed;
    bool leftover_aside;  // an older copy lies at `aside` before the swap
    int first_failing, last_failing;  // rename calls that fail; 0, 0: none
    std::optional<SwapError::Step> failed_step;
    // The version at each folder afterwards; "-" where there is none.
    std::string installed_after, incoming_after, aside_after;
  };
  using enum SwapMethod;
  using enum SwapError::Step;
  const Case cases[] = {
      {"exchange",
       exchange_where_possible,
       true,
       false,
       0,
       0,
       {},
       "new",
       exchange ? "old" : "-",
       exchange ? "-" : "old"},
      {"nothing installed, exchange asked",
       exchange_where_possible,
       false,
       false,
       0,
       0,
       {},
       "new",
       "-",
       "-"},
      {"two renames", two_renames, true, false, 0, 0, {}, "new", "-", "old"},
      {"two renames, an older leftover aside", two_renames, true, true, 0, 0, {}, "new", "-", "old"},
      {"nothing installed", two_renames, false, false, 0, 0, {}, "new", "-", "-"},
      {"set-aside fails", two_renames, true, false, 1, 1, set_aside, "old", "new", "-"},
      {"move-in fails, the copy comes back", two_renames, true, false, 2, 2, move_in, "old", "new",
       "-"},
      {"move-in fails, and so does the way back", two_renames, true, false, 2, 3, move_in, "-",
       "new", "old"},
      // A copy aside with nothing installed is the only one: it waits for a new copy in place.
      {"only copy aside", two_renames, false, true, 0, 0, {}, "new", "-", "older"},
      {"only copy aside, move-in fails", two_renames, false, true, 1, 1, move_in, "older", "new",
       "-"},
      {"only copy aside, nothing moves", two_renames, false, true, 1, 2, move_in, "-", "new",
       "older"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TempDir root;
    const SwapFolders folders{root / ".app.new", root / "app", root / ".app.old"};
    write_test_file(folders.incoming / "version", "new");
    if (c.installed) write_test_file(folders.installed / "version", "old");
    if (c.leftover_aside) write_test_file(folders.aside / "version", "older");
    rename_calls = 0;
    first_failing = c.first_failing;
    last_failing = c.last_failing;
    const auto swapped = swap_folders(folders, {.method = c.method, .rename = rename_failing});
    EXPECT_EQ(swapped.has_value(), !c.failed_step);
    if (!swapped && c.failed_step) {
      EXPECT_EQ(swapped.error().step, *c.failed_step);
      EXPECT_EQ(swapped.error().text, os_error_text(EBUSY));
      // Said exactly when `aside` holds the only copy of the installed version.
      EXPECT_EQ(swapped.error().previous_left_aside, c.installed_after == "-");
    }
    EXPECT_EQ(version_in(folders.installed), c.installed_after);
    EXPECT_EQ(version_in(folders.incoming), c.incoming_after);
    EXPECT_EQ(version_in(folders.aside), c.aside_after);
  }
}

}  // namespace
}  // namespace vantorix::platform
