// The user's browser, for web addresses that the shell does not show itself.
#pragma once

#include <string_view>

#include "system/result.hpp"

namespace vantorix::platform {

// Opens an http or https address in the user's browser. Any other address is refused: it
// could open a local file or start a program.
Status open_in_browser(std::string_view url);

}  // namespace vantorix::platform
