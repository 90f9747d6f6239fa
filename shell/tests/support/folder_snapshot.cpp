/*
 * Walks a folder tree into a sorted map from relative path to a short text, and starts over with a
 * new map whenever a pass fails partway. A missing folder gives an empty map, just as an empty one
 * does.
 */
#include "support/folder_snapshot.hpp"

#include <functional>
#include <optional>
#include <system_error>

#include "system/file_io.hpp"

namespace vantorix::testing {
namespace {

namespace fs = std::filesystem;

// One pass; nothing when an entry went away under it (a tree being removed in the
// background).
std::optional<std::map<std::string, std::string>> try_snapshot(const fs::path& folder) {
  std::map<std::string, std::string> entries;
  std::error_code error;
  if (!fs::exists(folder, error)) return entries;
  for (fs::recursive_directory_iterator it(folder, error), end; it != end; it.increment(error)) {
    if (error) return std::nullopt;
    const auto name = it->path().lexically_relative(folder).generic_string();
    if (!it->is_regular_file(error)) {
      if (error) return std::nullopt;
      entries[name] = "/";
      continue;
    }
    const auto bytes = platform::read_file(it->path());
    if (!bytes) return std::nullopt;
    entries[name] = std::to_string(bytes->size()) + " bytes, hash " +
                    std::to_string(std::hash<std::string>{}(*bytes));
  }
  // A constructor that fails gives the end iterator at once, so the loop body is not entered; this
  // test tells a folder that cannot be opened from an empty one.
  if (error) return std::nullopt;
  return entries;
}

}  // namespace

std::map<std::string, std::string> folder_snapshot(const fs::path& folder) {
  for (;;)
    if (auto snapshot = try_snapshot(folder)) return std::move(*snapshot);
}

}  // namespace vantorix::testing
