/*
 * Fetches the JSON manifest from the configured address and turns it into a ModManifest. The
 * status is checked before the body is parsed, and the parser's English descriptions are wrapped
 * in a Spanish text on the way out. Parsing is separate from fetching, so parse_manifest works on
 * any text without the network.
 */
#include "modupdate/manifest.hpp"

#include <cstdint>

#include "formats/json_document.hpp"

namespace vantorix::modupdate {
namespace {

using nlohmann::json;

// A manifest is a few hundred bytes; anything near this is not one.
constexpr std::uint64_t kManifestMaxSize = 1 << 20;

// A string member; `required` false lets an absent key give the empty string.
Status read_text(const json& object, const char* key, bool required, std::string& out) {
  // An absent optional key leaves `out` as it was, but a key that is present must hold a string
  // even when it is optional: "notes": null is refused.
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

Result<ModManifest> parse_manifest(std::string_view text) {
  const auto parsed = platform::parse_json_document(text);
  if (!parsed) return fail(parsed.error());
  if (!parsed->is_object()) return fail("the document is not a JSON object");

  ModManifest manifest;
  // The four reads all run, in this order, before the loop looks at the first result; the failure
  // returned is that of the earliest bad key.
  for (const auto& member : {read_text(*parsed, "version", true, manifest.version),
                             read_text(*parsed, "url", true, manifest.url),
                             read_text(*parsed, "sha256", true, manifest.sha256),
                             read_text(*parsed, "notes", false, manifest.notes)})
    if (!member) return fail(member.error());
  const auto index_url = parsed->find("index_url");
  const auto index_sha256 = parsed->find("index_sha256");
  // The index address and its digest are taken together or not at all. A missing or mistyped one
  // does not refuse the manifest; both fields just stay unset.
  if (index_url != parsed->end() && index_url->is_string() && index_sha256 != parsed->end() &&
      index_sha256->is_string()) {
    manifest.index_url = index_url->get<std::string>();
    manifest.index_sha256 = index_sha256->get<std::string>();
  }
  return manifest;
}

Result<ModManifest> fetch_manifest(const ModUpdateConfig& config, std::stop_token stop) {
  // Used twice: the client asks it whether a body is wanted, and the check after the request
  // applies the same range, so the two cannot disagree.
  const auto wanted = [](long status) { return status >= 200 && status <= 299; };
  auto options = config.http;
  options.max_body_size = kManifestMaxSize;
  options.deadline = config.manifest_deadline;
  auto response = platform::http_get(config.manifest_url, options,
                                     {.want_body = wanted, .stop = std::move(stop)});
  // Tested before the other failures, so that a stop is answered as a cancellation and not as a
  // server that could not be reached.
  if (!response && response.error().stage == platform::HttpStage::stopped)
    return fail(std::string(kInstallCancelled));
  if (!response) {
    const bool no_answer = response.error().stage == platform::HttpStage::request;
    return fail((no_answer ? "no se pudo consultar el servidor: " : "manifiesto ilegible: ") +
                response.error().description);
  }
  // This comes before parsing because the body of any other status was not wanted; the player gets
  // the status, not a complaint about the JSON.
  if (!wanted(response->status))
    return fail("el servidor respondio " + std::to_string(response->status) + " " +
                std::string(platform::http_reason_phrase(response->status)));
  auto manifest = parse_manifest(response->body);
  if (!manifest) return fail("manifiesto ilegible: " + manifest.error());
  return manifest;
}

}  // namespace vantorix::modupdate
