/*
 * Turns AppSettings into a JSON object, with stored values written as they are and resolved
 * folders converted to text first.
 */
#include "lib/settings_view.hpp"

#include "system/path_text.hpp"
#include "settings/folder_discovery.hpp"

namespace vantorix::app {
namespace {

// Tests presence, not value: a stored port of 0 stays 0.
template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json path_or_null(const std::optional<std::filesystem::path>& path) {
  return path ? nlohmann::ordered_json(platform::path_to_text(*path))
              : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json settings_view(const AppSettings& settings) {
  // ordered_json keeps insertion order, so the assignments below fix the order of the keys.
  nlohmann::ordered_json view;
  view["modsDir"] = or_null(settings.mods_dir);
  view["port"] = or_null(settings.port);
  view["resolvedModsDir"] = path_or_null(resolved_mods_dir(settings));
  view["resolvedZomboidDir"] = path_or_null(resolved_zomboid_dir(settings));
  view["zomboidDir"] = or_null(settings.zomboid_dir);
  return view;
}

}  // namespace vantorix::app
