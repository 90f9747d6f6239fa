// Where the mod updates come from, and how they are fetched.
#pragma once

#include <string>

#include "platform/http_client.hpp"

namespace vantorix::modupdate {

struct ModUpdateConfig {
  // Scheme and host of the update server, without a path (the shell passes
  // build_config::kUpdateBaseUrl; tests their local server).
  std::string base_url;
  // Tests trust their throw-away CA here and may shorten the stall limit.
  platform::HttpOptions http;
};

}  // namespace vantorix::modupdate
