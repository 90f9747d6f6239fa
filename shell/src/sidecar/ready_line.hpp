// The companion's ready line, which announces its panel address on standard output.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantorix {

// For a decoded standard-output line: the panel address when the line's first nine bytes
// are "VTX_READY" and, split at Unicode white space, it has a second piece (the address,
// unchanged); nothing otherwise. The first piece need not be the token alone.
std::optional<std::string> ready_address(std::string_view line);

}  // namespace vantorix
