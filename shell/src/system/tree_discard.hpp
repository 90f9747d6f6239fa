// Throwing a folder tree away without waiting for it: a large tree (a stopped unpack of
// tens of thousands of folders) can take many seconds to remove.
#pragma once

#include <filesystem>

namespace vantorix::platform {

// Renames `folder` to a name of its own beside it ("<name>.discarded-<random>") and removes
// it there on a thread of its own; when it cannot be renamed, removes it here. Best effort,
// as remove_tree. A tree left behind by a process that ended first is removed by
// remove_discarded.
void discard_tree(const std::filesystem::path& folder);

// Removes, here, whatever discard_tree left beside `folder` for a folder of that name.
void remove_discarded(const std::filesystem::path& folder);

}  // namespace vantorix::platform
