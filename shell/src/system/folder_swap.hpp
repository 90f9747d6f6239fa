// Putting a new copy of a folder in the place of the copy in use: the one folder swap of
// the shell, used by the mod installation and by the self-update.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "system/file_ops.hpp"
#include "system/result.hpp"

namespace vantorix::platform {

// The three folders of a swap, all on one file system; `installed` and `aside` in one
// parent folder.
struct SwapFolders {
  std::filesystem::path incoming;   // the new copy
  std::filesystem::path installed;  // the copy in use; it may be missing
  std::filesystem::path aside;      // where the copy in use waits while two renames run
};

enum class SwapMethod {
  // One atomic exchange where the file system can (both folders must exist); otherwise,
  // or when nothing is installed yet, two renames.
  exchange_where_possible,
  // Always two renames.
  two_renames,
};

using FolderRename = Status (*)(const std::filesystem::path& from,
                                const std::filesystem::path& to,
                                const WaitingForRelease& waiting, const std::stop_token& stop);

struct SwapOptions {
  SwapMethod method = SwapMethod::exchange_where_possible;
  // Moves one folder; the real one except in tests that need a rename to fail.
  FolderRename rename = rename_folder;
  // Told when a rename waits for a file that another program holds (see rename_folder).
  WaitingForRelease waiting = {};
  // Ends a wait to move the copy in use aside, while nothing has changed yet (the swap then
  // fails at its set_aside step). Once that copy is aside the swap runs to its end.
  std::stop_token stop = {};
};

struct SwapError {
  enum class Step {
    set_aside,  // the copy in use could not be moved aside: nothing changed
    move_in,    // the new copy could not be moved in
  };
  Step step;
  std::string text;  // the system's description
  // After a failed move-in the copy in use could not be renamed back either: `aside` holds
  // its only copy, which restore_set_aside brings back before the next swap.
  bool previous_left_aside = false;
};

// A copy left at `aside` while nothing is at `installed` (a swap cut off between its two
// renames, or one whose way back failed) is the only copy of the installed version: it is
// renamed back. A failure leaves it where it is, for swap_folders to keep.
void restore_set_aside(const SwapFolders& folders, const SwapOptions& options = {});

// Puts `incoming` in the place of `installed`.
// - A copy found at `aside` is removed first only when `installed` exists (it is then an
//   older leftover); otherwise it is the previous version's only copy and stays until a new
//   copy is in place.
// - An exchange leaves the previous copy at `incoming`.
// - Two renames: if `installed` exists, it is renamed to `aside`; then `incoming` is renamed
//   to `installed`. When that fails, the copy at `aside` is renamed back, and if that fails
//   too it stays there (previous_left_aside). Success leaves the previous copy at `aside`.
// The folders that a rename or the exchange changed are synced after each of them
// (sync_folder). Removing the previous copy after a success is the caller's.
std::expected<void, SwapError> swap_folders(const SwapFolders& folders,
                                            const SwapOptions& options = {});

}  // namespace vantorix::platform
