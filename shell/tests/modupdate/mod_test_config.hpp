// The mod updates as the shell configures them, against a server of the test's own.
#pragma once

#include <string>

#include "modupdate/mod_update_config.hpp"

namespace vantorix::testing {

inline modupdate::ModUpdateConfig mod_test_config(const std::string& base_url,
                                                  platform::HttpOptions http = {}) {
  return {base_url + "/vantorix/mod.json", "Vantorix", std::move(http)};
}

}  // namespace vantorix::testing
