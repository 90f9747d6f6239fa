/*
 * Finds the game's user folder and its mods folder, preferring the stored settings over a look at
 * the disk. Stored text is only converted to a path, so it wins even when nothing exists there.
 */
#include "settings/folder_discovery.hpp"

#include "system/known_folders.hpp"
#include "system/path_text.hpp"

namespace vantorix {
namespace {

bool is_existing_folder(const std::filesystem::path& path) {
  std::error_code error;  // a folder that cannot be examined counts as missing
  return std::filesystem::is_directory(path, error);
}

}  // namespace

std::optional<std::filesystem::path> detect_zomboid_dir() {
  for (const auto& base : {platform::profile_folder(), platform::environment_path("OneDrive")}) {
    // An unknown base is skipped, and a plain file named Zomboid does not count.
    if (base && is_existing_folder(*base / "Zomboid")) return *base / "Zomboid";
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> resolved_zomboid_dir(const AppSettings& settings) {
  if (settings.zomboid_dir) return platform::path_from_text(*settings.zomboid_dir);
  return detect_zomboid_dir();
}

std::optional<std::filesystem::path> resolved_mods_dir(const AppSettings& settings) {
  if (settings.mods_dir) return platform::path_from_text(*settings.mods_dir);
  if (auto zomboid = detect_zomboid_dir()) return *zomboid / "mods";
  // No guess is made here; callers must handle an absent folder.
  return std::nullopt;
}

}  // namespace vantorix
