// The settings file "settings.json" in the application's data folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "system/result.hpp"
#include "settings/app_settings.hpp"

namespace vantorix {

// The roaming application-data folder joined with the application's identifier, or "."
// when the system does not name one. Worked out again on every call.
std::filesystem::path settings_folder(std::string_view app_identifier);

// The settings of "settings.json" in `folder`, or the default record when it is missing,
// unreadable or invalid. Never fails and never changes the file.
AppSettings load_settings(const std::filesystem::path& folder);

// Writes the record to `folder` through "settings.json.tmp" and a rename; the error text
// is the system's description of the failure.
Status write_settings(const std::filesystem::path& folder, const AppSettings& settings);

// Under the lock: sets both folders (a blank value becomes absent) and writes the file in
// `folder`. Returns a copy of the new record. After a failed write the new values stay in
// memory.
Result<AppSettings> update_folders(SettingsState& state, const std::filesystem::path& folder,
                                   std::optional<std::string> mods_dir,
                                   std::optional<std::string> zomboid_dir);

// The file's five-line form, and its strict reading.
Result<std::string> serialize_settings(const AppSettings& settings);
std::optional<AppSettings> parse_settings(std::string_view text);

}  // namespace vantorix
