#include "system/system_error.hpp"

namespace vantorix::platform {

// Defined per OS: the system's own description of an error code.
std::string os_message(int code);

namespace {
std::string with_code(std::string message, int code) {
  return message + " (os error " + std::to_string(code) + ")";
}
}  // namespace

std::string os_error_text(int code) { return with_code(os_message(code), code); }

std::string error_text(const std::error_code& error) {
  if (error.category() == std::system_category()) return os_error_text(error.value());
  // errno values; on Windows they are not the system's own codes.
  if (error.category() == std::generic_category()) return with_code(error.message(), error.value());
  return error.message();
}

}  // namespace vantorix::platform
