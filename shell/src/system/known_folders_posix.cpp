/*
 * Answers from environment variables first, with the account database and ~/.config as fallbacks.
 * roaming_app_data_folder builds on profile_folder, so without a home folder it gives a path only
 * if XDG_CONFIG_HOME is absolute.
 */
#include "system/known_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "system/utf8.hpp"

namespace vantorix::platform {
namespace {

std::optional<std::string> environment_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::optional<std::filesystem::path> profile_folder() {
  // An empty HOME counts as unset; otherwise the result would be an empty path.
  if (auto home = environment_text("HOME"); home && !home->empty()) return *home;
  // Without $HOME, the account database still knows the folder.
  struct passwd entry {};
  struct passwd* found = nullptr;
  char buffer[4096];
  // getpwuid_r also returns 0 when the user has no entry, leaving `found` null, hence both checks.
  // pw_dir points into `buffer`, so the path is built before returning.
  if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] != '\0')
    return std::filesystem::path(found->pw_dir);
  return std::nullopt;
}

std::optional<std::filesystem::path> roaming_app_data_folder() {
  // The base directory rules ask to ignore a relative value.
  if (auto config = environment_text("XDG_CONFIG_HOME"); config && !config->empty() &&
                                                          config->front() == '/')
    return std::filesystem::path(*config);
  if (auto home = profile_folder()) return *home / ".config";
  return std::nullopt;
}

std::optional<std::filesystem::path> environment_path(const char* name) {
  auto value = environment_text(name);
  if (!value || !is_valid_utf8(*value)) return std::nullopt;
  return std::filesystem::path(*value);
}

}  // namespace vantorix::platform
