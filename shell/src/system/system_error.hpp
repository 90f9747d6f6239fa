// Texts for operating-system failures: the system's message, then " (os error N)".
#pragma once

#include <string>
#include <system_error>

namespace vantorix::platform {

// An error code from the system (errno, or a Win32 error code on Windows).
std::string os_error_text(int code);

// The same form for an error_code; codes of other categories give their message alone.
std::string error_text(const std::error_code& error);

// The calling thread's last system error (errno, or GetLastError on Windows).
std::string last_os_error_text();

}  // namespace vantorix::platform
