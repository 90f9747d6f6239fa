/*
 * Keeps the settings record and its JSON file in step. Reading goes from bytes through a strict
 * parse, and any failure ends in the default record. Writing builds the whole text first, puts it
 * in a temporary file and renames that over the real one, so a reader finds either the old
 * contents or the new. Updates run under the lock of the shared state, which covers the record and
 * the file write together.
 */
#include "settings/settings_store.hpp"

#include <nlohmann/json.hpp>

#include "system/file_io.hpp"
#include "system/file_ops.hpp"
#include "formats/json_document.hpp"
#include "system/known_folders.hpp"
#include "system/path_text.hpp"
#include "system/system_error.hpp"
#include "system/utf8.hpp"

namespace vantorix {
namespace {

using nlohmann::json;

constexpr std::string_view kFileName = "settings.json";
constexpr std::string_view kTemporaryName = "settings.json.tmp";

// A JSON string or null, as the file holds the two folders.
bool read_folder(const json& object, const char* key, std::optional<std::string>& out) {
  const auto it = object.find(key);
  // A missing key and null both leave `out` untouched, which the caller passes in as absent; false
  // is kept for a value of the wrong type.
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// Only an unsigned integer literal fits: the reader keeps negative numbers, fractions
// and exponents apart from it.
bool read_port(const json& object, std::optional<std::uint16_t>& out) {
  const auto it = object.find("port");
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_number_unsigned()) return false;
  const auto value = it->get<std::uint64_t>();
  // 65535 is accepted; 65536 is refused here, before the narrowing below could turn it into 0.
  if (value > 65535) return false;
  out = static_cast<std::uint16_t>(value);
  return true;
}

std::string json_value(const std::optional<std::string>& text) {
  // The dump adds the quotes and escapes, so the backslash in C:\Mods is written doubled; it
  // throws on text that is not UTF-8, which serialize_settings catches.
  return text ? json(*text).dump() : "null";
}

std::optional<std::string> non_blank(std::optional<std::string> text) {
  // Only wholly blank text is dropped; other text keeps its leading and trailing spaces.
  if (!text || platform::is_blank(*text)) return std::nullopt;
  return text;
}

}  // namespace

std::filesystem::path settings_folder(std::string_view app_identifier) {
  if (auto roaming = platform::roaming_app_data_folder())
    return *roaming / platform::path_from_text(app_identifier);
  return ".";
}

std::optional<AppSettings> parse_settings(std::string_view text) {
  const auto document = platform::parse_json_document(text);
  if (!document || !document->is_object()) return std::nullopt;

  AppSettings settings;
  // One bad field rejects the whole record: a valid mods_dir is lost when port is -1. Unknown keys
  // are ignored.
  if (!read_folder(*document, "mods_dir", settings.mods_dir) ||
      !read_folder(*document, "zomboid_dir", settings.zomboid_dir) ||
      !read_port(*document, settings.port))
    return std::nullopt;
  return settings;
}

Result<std::string> serialize_settings(const AppSettings& settings) {
  try {
    return "{\n  \"mods_dir\": " + json_value(settings.mods_dir) + ",\n  \"zomboid_dir\": " +
           json_value(settings.zomboid_dir) + ",\n  \"port\": " +
           (settings.port ? std::to_string(*settings.port) : "null") + "\n}";
  } catch (const json::exception& error) {
    // Only text that is not UTF-8 gets here.
    return fail(error.what());
  }
}

AppSettings load_settings(const std::filesystem::path& folder) {
  const auto bytes = platform::read_file(folder / kFileName);
  if (!bytes) return {};
  return parse_settings(*bytes).value_or(AppSettings{});
}

Status write_settings(const std::filesystem::path& folder, const AppSettings& settings) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return fail(platform::error_text(error));

  // Serialized before any file is opened, so text that cannot be written leaves the existing
  // settings file alone.
  const auto text = serialize_settings(settings);
  if (!text) return fail(text.error());
  // A failure below leaves at most the temporary file behind; the next write replaces it.
  const std::filesystem::path temporary = folder / kTemporaryName;
  // The bytes must be on the disk before the rename, or a power cut could leave the final name on
  // incomplete contents.
  if (auto written = platform::write_file(temporary, *text, platform::Durability::flushed);
      !written)
    return written;
  std::filesystem::rename(temporary, folder / kFileName, error);
  if (error) return fail(platform::error_text(error));
  // The new name survives a power cut only once the folder is on the disk too.
  platform::sync_folder(folder);
  return {};
}

Result<AppSettings> update_folders(SettingsState& state, const std::filesystem::path& folder,
                                   std::optional<std::string> mods_dir,
                                   std::optional<std::string> zomboid_dir) {
  return state.with_lock([&](AppSettings& settings) -> Result<AppSettings> {
    // The port is not touched and is written back as it stands. Holding the lock through the write
    // also keeps two updates from sharing the temporary file.
    settings.mods_dir = non_blank(std::move(mods_dir));
    settings.zomboid_dir = non_blank(std::move(zomboid_dir));
    if (auto written = write_settings(folder, settings); !written) return fail(written.error());
    return settings;
  });
}

}  // namespace vantorix
