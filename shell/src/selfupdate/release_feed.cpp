#include "selfupdate/release_feed.hpp"

#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "platform/utf8.hpp"

namespace vantorix::selfupdate {
namespace {

using nlohmann::json;

// The reader keeps the last of two equal keys; the callback sees every key as it comes.
Result<json> parse_strict_json(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) return fail("byte-order mark before the document");
  if (text.find('\0') != std::string_view::npos) return fail("NUL character in the document");
  if (!platform::is_valid_utf8(text)) return fail("the document is not valid UTF-8");
  std::vector<std::set<std::string>> open_objects;
  std::string duplicate;
  const json::parser_callback_t watch_keys = [&](int, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::object_start) {
      open_objects.emplace_back();
    } else if (event == json::parse_event_t::key) {
      if (!open_objects.back().insert(parsed.get<std::string>()).second && duplicate.empty())
        duplicate = parsed.get<std::string>();
    } else if (event == json::parse_event_t::object_end) {
      open_objects.pop_back();
    }
    return true;
  };
  try {
    auto document = json::parse(text, watch_keys);
    if (!duplicate.empty()) return fail("key `" + duplicate + "` given twice");
    return document;
  } catch (const json::exception& error) {
    return fail(error.what());
  }
}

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

std::string_view current_platform_key() {
#ifdef _WIN32
  return "windows-x86_64";
#else
  return "linux-x86_64";
#endif
}

Result<ReleaseFeed> parse_release_feed(std::string_view text) {
  auto document = parse_strict_json(text);
  if (!document) return fail(document.error());
  if (!document->is_object()) return fail("the feed is not a JSON object");

  ReleaseFeed feed;
  auto version = required_string(*document, "version", "");
  if (!version) return fail(version.error());
  auto semver = parse_semver(*version);
  if (!semver) return fail("`version` is not a semantic version: " + *version);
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
