#include "modupdate/manifest.hpp"

#include <nlohmann/json.hpp>
#include <set>
#include <vector>


namespace vantorix::modupdate {
namespace {

using nlohmann::json;

// A string member; `required` false lets an absent key give the empty string.
Status read_text(const json& object, const char* key, bool required, std::string& out) {
  const auto it = object.find(key);
  if (it == object.end()) {
    if (required) return fail(std::string("missing key \"") + key + "\"");
    return {};
  }
  if (!it->is_string()) return fail(std::string("\"") + key + "\" is not a string");
  out = it->get<std::string>();
  return {};
}

}  // namespace

Result<ModManifest> parse_manifest(std::string_view document) {
  // The reader would skip a byte-order mark and stop at a NUL; JSON allows neither.
  if (document.starts_with("\xEF\xBB\xBF")) return fail("byte-order mark before the document");
  if (document.find('\0') != std::string_view::npos) return fail("NUL byte in the document");

  // Keys of each object being read, innermost last: a key given twice is refused.
  std::vector<std::set<std::string>> open_objects;
  std::string duplicate;
  const json::parser_callback_t watch_keys = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case json::parse_event_t::key:
        if (!open_objects.back().insert(parsed.get<std::string>()).second && duplicate.empty())
          duplicate = parsed.get<std::string>();
        break;
      case json::parse_event_t::object_end:
        open_objects.pop_back();
        break;
      default:
        break;
    }
    return true;
  };
  json parsed;
  try {
    parsed = json::parse(document, watch_keys);
  } catch (const json::exception& error) {
    return fail(error.what());
  }
  if (!duplicate.empty()) return fail("duplicate key \"" + duplicate + "\"");
  if (!parsed.is_object()) return fail("the document is not a JSON object");

  ModManifest manifest;
  for (const auto& member : {read_text(parsed, "version", true, manifest.version),
                             read_text(parsed, "url", true, manifest.url),
                             read_text(parsed, "sha256", true, manifest.sha256),
                             read_text(parsed, "notes", false, manifest.notes)})
    if (!member) return fail(member.error());
  return manifest;
}

Result<ModManifest> fetch_manifest(const ModUpdateConfig& config) {
  const auto wanted = [](long status) { return status >= 200 && status <= 299; };
  auto response =
      platform::http_get(config.manifest_url, config.http, wanted);
  if (!response) {
    const bool no_answer = response.error().stage == platform::HttpStage::request;
    return fail((no_answer ? "no se pudo consultar el servidor: " : "manifiesto ilegible: ") +
                response.error().description);
  }
  if (!wanted(response->status))
    return fail("el servidor respondio " + std::to_string(response->status) + " " +
                std::string(platform::http_reason_phrase(response->status)));
  auto manifest = parse_manifest(response->body);
  if (!manifest) return fail("manifiesto ilegible: " + manifest.error());
  return manifest;
}

}  // namespace vantorix::modupdate
