#include "system/folder_swap.hpp"

namespace vantorix::platform {
namespace {

std::unexpected<SwapError> failure(SwapError::Step step, std::string text) {
  return std::unexpected(SwapError{step, std::move(text)});
}

// Each rename is made durable before the next step, so that a power cut cannot bring an
// old name back.
Status rename_durably(FolderRename rename, const std::filesystem::path& from,
                      const std::filesystem::path& to) {
  auto moved = rename(from, to);
  if (moved) {
    sync_folder(to.parent_path());
    if (from.parent_path() != to.parent_path()) sync_folder(from.parent_path());
  }
  return moved;
}

}  // namespace

std::expected<void, SwapError> swap_folders(const SwapFolders& folders,
                                            const SwapOptions& options) {
  const bool installed = path_exists(folders.installed);
  if (options.method == SwapMethod::exchange_where_possible && installed) {
    const auto exchanged = exchange_paths(folders.incoming, folders.installed);
    if (!exchanged) return failure(SwapError::Step::move_in, exchanged.error());
    if (*exchanged) {
      sync_folder(folders.installed.parent_path());
      if (folders.incoming.parent_path() != folders.installed.parent_path())
        sync_folder(folders.incoming.parent_path());
      return {};
    }
  }

  if (installed) {
    if (auto moved = rename_durably(options.rename, folders.installed, folders.aside); !moved)
      return failure(SwapError::Step::set_aside, moved.error());
  }
  if (auto moved = rename_durably(options.rename, folders.incoming, folders.installed); !moved) {
    if (path_exists(folders.aside))
      (void)rename_durably(options.rename, folders.aside, folders.installed);
    return failure(SwapError::Step::move_in, moved.error());
  }
  return {};
}

}  // namespace vantorix::platform
