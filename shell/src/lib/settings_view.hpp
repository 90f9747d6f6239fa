// The answer of get_settings: the stored folders and the port, and the folders in use.
#pragma once

#include <nlohmann/json.hpp>

#include "settings/app_settings.hpp"

namespace vantorix::app {

// All five keys, in the order modsDir, port, resolvedModsDir, resolvedZomboidDir,
// zomboidDir; null for what is absent. The resolutions may look at the disk.
nlohmann::ordered_json settings_view(const AppSettings& settings);

}  // namespace vantorix::app
