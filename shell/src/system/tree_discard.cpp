/*
 * Moves a folder aside under a random name and deletes it from there, or deletes it in place when
 * the move fails. discarded_prefix ties the two entry points together: discard_tree builds names
 * from it and remove_discarded finds siblings by it.
 */
#include "system/tree_discard.hpp"

#include <random>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>

#include "system/file_ops.hpp"
#include "system/path_text.hpp"

namespace vantorix::platform {
namespace {

namespace fs = std::filesystem;

std::string discarded_prefix(const fs::path& folder) {
  return path_to_text(folder.filename()) + ".discarded-";
}

}  // namespace

void discard_tree(const fs::path& folder) {
  if (!path_exists(folder)) return;
  std::random_device random;
  const fs::path aside =
      folder.parent_path() /
      path_from_text(discarded_prefix(folder) + std::to_string(random()) + std::to_string(random()));
  // One attempt: a file held by another program would make a rename wait.
  std::stop_source no_wait;
  no_wait.request_stop();
  if (!rename_folder(folder, aside, {}, no_wait.get_token())) {
    remove_tree(folder);
    return;
  }
  try {
    // The lambda holds its own copy of the path, since the detached thread may outlive this call.
    std::thread([aside] { remove_tree(aside); }).detach();
  } catch (const std::system_error&) {
    // No thread could be started, so the renamed tree is removed before returning.
    remove_tree(aside);
  }
}

void remove_discarded(const fs::path& folder) {
  const std::string prefix = discarded_prefix(folder);
  std::error_code error;
  for (fs::directory_iterator entries(folder.parent_path(), error), end; !error && entries != end;
       entries.increment(error)) {
    if (path_to_text(entries->path().filename()).starts_with(prefix)) remove_tree(entries->path());
  }
}

}  // namespace vantorix::platform
