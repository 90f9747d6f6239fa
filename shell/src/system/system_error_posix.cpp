#include <cerrno>
#include <cstring>

#include "system/system_error.hpp"

namespace vantorix::platform {

std::string os_message(int code) {
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not live in the buffer.
  return strerror_r(code, buffer, sizeof buffer);
}

std::string last_os_error_text() { return os_error_text(errno); }

}  // namespace vantorix::platform
