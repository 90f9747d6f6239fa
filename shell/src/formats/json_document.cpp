#include "formats/json_document.hpp"

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "system/utf8.hpp"

namespace vantorix::platform {

using nlohmann::json;

Result<json> parse_json_document(std::string_view text) {
  // The library would skip a byte-order mark and stop at a NUL; JSON allows neither.
  if (text.starts_with("\xEF\xBB\xBF")) return fail("byte-order mark before the document");
  if (text.find('\0') != std::string_view::npos) return fail("NUL byte in the document");
  if (!is_valid_utf8(text)) return fail("the document is not valid UTF-8");

  // The library keeps the last of two equal keys; the callback sees every key as it comes,
  // with the keys of each object being read, innermost last.
  std::vector<std::set<std::string>> open_objects;
  std::optional<std::string> duplicate;
  const json::parser_callback_t watch_keys = [&](int, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::object_start) {
      open_objects.emplace_back();
    } else if (event == json::parse_event_t::key) {
      if (!open_objects.back().insert(parsed.get<std::string>()).second && !duplicate)
        duplicate = parsed.get<std::string>();
    } else if (event == json::parse_event_t::object_end) {
      open_objects.pop_back();
    }
    return true;
  };
  try {
    json document = json::parse(text, watch_keys);
    if (duplicate) return fail("duplicate key \"" + *duplicate + "\"");
    return document;
  } catch (const json::exception& error) {
    return fail(error.what());
  }
}

}  // namespace vantorix::platform
