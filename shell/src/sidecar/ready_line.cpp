/*
 * Extracts the panel address from a companion's output line; the token without a second piece
 * gives nothing.
 */
#include "sidecar/ready_line.hpp"

#include "system/utf8.hpp"

namespace vantorix {

std::optional<std::string> ready_address(std::string_view line) {
  if (!line.starts_with("VTX_READY")) return std::nullopt;
  const auto pieces = platform::split_white_space(line);
  if (pieces.size() < 2) return std::nullopt;
  return std::string(pieces[1]);
}

}  // namespace vantorix
