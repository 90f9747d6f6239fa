/*
 * Turns the feed's JSON text into a ReleaseFeed or an error text. Version, notes, date and
 * packages are checked in that order, and the first failure ends the parse, so a caller gets a
 * complete feed or none. A malformed package for one platform therefore refuses the feed on every
 * platform. SelfUpdater::check then looks up current_platform_key() in the resulting map.
 */
#include "selfupdate/release_feed.hpp"

#include "formats/json_document.hpp"

namespace vantorix::selfupdate {
namespace {

using nlohmann::json;

// `where` follows the member name in the error, so " for linux-x86_64" gives "missing `url` for
// linux-x86_64". An empty string value is accepted.
Result<std::string> required_string(const json& object, const char* key, std::string_view where) {
  const auto it = object.find(key);
  // Built from a std::string on the left: GCC 12 at -O3 warns falsely on "text" + temporary.
  if (it == object.end()) return fail(std::string("missing `") + key + "`" + std::string(where));
  if (!it->is_string())
    return fail(std::string("`") + key + "`" + std::string(where) + " is not a string");
  return it->get<std::string>();
}

// Absent counts as not given; null is a wrong type like any other.
Result<std::optional<std::string>> optional_string(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return std::optional<std::string>{};
  if (!it->is_string()) return fail(std::string("`") + key + "` is not a string");
  return std::optional<std::string>(it->get<std::string>());
}

}  // namespace

// The text must match a key under the feed's `platforms`, and the updater also expects it in the
// package's trusted comment. Changing it here alone leaves this build without updates.
std::string_view current_platform_key() {
#ifdef _WIN32
  return "windows-x86_64";
#else
  return "linux-x86_64";
#endif
}

Result<ReleaseFeed> parse_release_feed(std::string_view text) {
  auto document = platform::parse_json_document(text);
  if (!document) return fail(document.error());
  if (!document->is_object()) return fail("the feed is not a JSON object");

  ReleaseFeed feed;
  auto version = required_string(*document, "version", "");
  if (!version) return fail(version.error());
  auto semver = parse_semver(*version);
  if (!semver) return fail("`version` is not a semantic version: " + *version);
  // Moved only after parsing, because the error above still quotes the text.
  feed.version = std::move(*version);
  feed.semver = std::move(*semver);

  auto notes = optional_string(*document, "notes");
  if (!notes) return fail(notes.error());
  feed.notes = notes->value_or("");
  auto date = optional_string(*document, "date");
  if (!date) return fail(date.error());
  feed.date = std::move(*date);

  const auto platforms = document->find("platforms");
  if (platforms == document->end()) return fail("missing `platforms`");
  if (!platforms->is_object()) return fail("`platforms` is not an object");
  for (const auto& [key, entry] : platforms->items()) {
    const std::string where = " for " + key;
    if (!entry.is_object()) return fail("the package" + where + " is not an object");
    auto url = required_string(entry, "url", where);
    if (!url) return fail(url.error());
    auto signature = required_string(entry, "signature", where);
    if (!signature) return fail(signature.error());
    feed.platforms.emplace(key, ReleasePackage{std::move(*url), std::move(*signature)});
  }
  return feed;
}

}  // namespace vantorix::selfupdate
