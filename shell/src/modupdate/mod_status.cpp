/*
 * Compares the mod version found in the mods folder with the one the server's manifest names, and
 * turns the outcome into a JSON answer. A failed fetch still returns the local half, with
 * update_available left false.
 */
#include "modupdate/mod_status.hpp"

#include "modupdate/installed_version.hpp"
#include "modupdate/manifest.hpp"
#include "system/path_text.hpp"
#include "settings/folder_discovery.hpp"

namespace vantorix::modupdate {
namespace {

nlohmann::ordered_json text_or_null(const std::optional<std::string>& text) {
  // Both arms are built as JSON values because a string and nullptr share no type for the
  // conditional.
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

}  // namespace

ModStatus mod_status(SettingsState& state, const ModUpdateConfig& config) {
  const auto mods_dir =
      state.with_lock([](const AppSettings& settings) { return resolved_mods_dir(settings); });

  ModStatus status;
  // The descriptor is read before the server is asked.
  if (mods_dir) {
    status.installed = read_installed_version(*mods_dir, config.mod_folder);
    status.mods_dir = platform::path_to_text(*mods_dir);
  }
  auto manifest = fetch_manifest(config);
  if (!manifest) {
    status.error = std::move(manifest.error());
    return status;
  }
  // No installed version, as when no mods folder was resolved, counts as an update. Compare before
  // the move below empties manifest->version.
  status.update_available =
      !status.installed || is_newer_version(manifest->version, *status.installed);
  status.available = std::move(manifest->version);
  status.notes = std::move(manifest->notes);
  return status;
}

nlohmann::ordered_json mod_status_json(const ModStatus& status) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["installed"] = text_or_null(status.installed);
  object["available"] = text_or_null(status.available);
  // A plain string: without notes it is "", not null.
  object["notes"] = status.notes;
  object["update_available"] = status.update_available;
  object["mods_dir"] = text_or_null(status.mods_dir);
  object["error"] = text_or_null(status.error);
  return object;
}

}  // namespace vantorix::modupdate
