/*
 * Replaces an installed folder by an incoming one, with an atomic exchange or with two renames
 * that pass through a third folder. Control falls from the exchange to the renames when the
 * exchange is not available, and a failed second rename triggers an attempt to undo the first. All
 * renames go through rename_durably, so the replaceable SwapOptions::rename and the syncing apply
 * to the way back too.
 */
#include "system/folder_swap.hpp"

namespace vantorix::platform {
namespace {

std::unexpected<SwapError> failure(SwapError::Step step, std::string text,
                                   bool previous_left_aside = false) {
  return std::unexpected(SwapError{step, std::move(text), previous_left_aside});
}

// Each rename is made durable before the next step, so that a power cut cannot bring an
// old name back.
Status rename_durably(const SwapOptions& options, const std::filesystem::path& from,
                      const std::filesystem::path& to, const std::stop_token& stop = {}) {
  auto moved = options.rename(from, to, options.waiting, stop);
  if (moved) {
    sync_folder(to.parent_path());
    // A move between two parents changes both, while a rename within one needs a single sync.
    if (from.parent_path() != to.parent_path()) sync_folder(from.parent_path());
  }
  return moved;
}

}  // namespace

void restore_set_aside(const SwapFolders& folders, const SwapOptions& options) {
  if (!path_exists(folders.installed) && path_exists(folders.aside))
    (void)rename_durably(options, folders.aside, folders.installed);
}

std::expected<void, SwapError> swap_folders(const SwapFolders& folders,
                                            const SwapOptions& options) {
  const bool installed = path_exists(folders.installed);
  if (installed) remove_tree(folders.aside);
  if (options.method == SwapMethod::exchange_where_possible && installed) {
    const auto exchanged = exchange_paths(folders.incoming, folders.installed);
    // An error ends the swap with nothing moved; only a plain false leads on to the renames.
    if (!exchanged) return failure(SwapError::Step::move_in, exchanged.error());
    if (*exchanged) {
      sync_folder(folders.installed.parent_path());
      if (folders.incoming.parent_path() != folders.installed.parent_path())
        sync_folder(folders.incoming.parent_path());
      return {};
    }
  }

  if (installed) {
    if (auto moved = rename_durably(options, folders.installed, folders.aside, options.stop); !moved)
      return failure(SwapError::Step::set_aside, moved.error());
  }
  // No stop token is passed: a stop here would leave nothing at `installed`.
  if (auto moved = rename_durably(options, folders.incoming, folders.installed); !moved) {
    // With nothing at `aside`, as in a failed first installation, there is no copy to bring back,
    // so `back` is true and previous_left_aside stays false.
    const bool back = !path_exists(folders.aside) ||
                      rename_durably(options, folders.aside, folders.installed).has_value();
    return failure(SwapError::Step::move_in, moved.error(), !back);
  }
  return {};
}

}  // namespace vantorix::platform
