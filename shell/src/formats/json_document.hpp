// The one strict reader of JSON documents that come from outside (files, servers).
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "system/result.hpp"

namespace vantorix::platform {

// One JSON value, optionally surrounded by white space, in UTF-8 without a byte-order
// mark or NUL, with no key given twice in any object at any depth. Anything else fails
// with a description in English. The caller checks the value's shape and members.
Result<nlohmann::json> parse_json_document(std::string_view text);

}  // namespace vantorix::platform
