/*
 * Puts the incoming folder in the installed one's place, by a single exchange where that is asked
 * for and possible, else by two renames with a way back. The error names the step that failed.
 */
#include "platform/folder_swap.hpp"

namespace vantorix::platform {
namespace {

std::unexpected<SwapError> failure(SwapError::Step step, std::string text) {
  return std::unexpected(SwapError{step, std::move(text)});
}

}  // namespace

std::expected<void, SwapError> swap_folders(const SwapFolders& folders,
                                            const SwapOptions& options) {
  const bool installed = path_exists(folders.installed);
  if (options.method == SwapMethod::exchange_where_possible && installed) {
    const auto exchanged = exchange_paths(folders.incoming, folders.installed);
    if (!exchanged) return failure(SwapError::Step::move_in, exchanged.error());
    // False means that no exchange took place, and the renames below take over; an error ends the
    // swap instead.
    if (*exchanged) {
      sync_folder(folders.installed.parent_path());
      return {};
    }
  }

  if (installed) {
    if (auto moved = options.rename(folders.installed, folders.aside); !moved)
      return failure(SwapError::Step::set_aside, moved.error());
  }
  if (auto moved = options.rename(folders.incoming, folders.installed); !moved) {
    // Puts the old folder back. The result is dropped, so the caller learns why the move in
    // failed, not how the way back went.
    if (path_exists(folders.aside)) (void)options.rename(folders.aside, folders.installed);
    return failure(SwapError::Step::move_in, moved.error());
  }
  sync_folder(folders.installed.parent_path());
  return {};
}

}  // namespace vantorix::platform
