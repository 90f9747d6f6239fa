// The command body of mod_status: installed version against the server's manifest.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "modupdate/mod_update_config.hpp"
#include "settings/app_settings.hpp"

namespace vantorix::modupdate {

struct ModStatus {
  std::optional<std::string> installed;
  std::optional<std::string> available;
  std::string notes;
  bool update_available = false;
  std::optional<std::string> mods_dir;
  std::optional<std::string> error;
};

// Blocking; run it on the async runtime. Never fails: a manifest failure is reported in
// `error`. The settings lock is held only while the mods folder is resolved.
ModStatus mod_status(SettingsState& state, const ModUpdateConfig& config);

// The command's answer: keys in the order installed, available, notes, update_available,
// mods_dir, error, with null for what is absent. An ordered object, so that the order
// survives until the answer is written out.
nlohmann::ordered_json mod_status_json(const ModStatus& status);

}  // namespace vantorix::modupdate
