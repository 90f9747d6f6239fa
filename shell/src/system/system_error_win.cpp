/*
 * Turns Win32 error codes into UTF-8 text; last_os_error_text feeds the thread's last code through
 * os_error_text.
 */
#include <windows.h>

#include "system/system_error.hpp"
#include "system/utf8.hpp"

namespace vantorix::platform {

std::string os_message(int code) {
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the system stores a new buffer's address in `text`, hence the cast of a
  // pointer to the pointer.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (length == 0 || text == nullptr) return "Unknown error " + std::to_string(code);
  // Copied first, because LocalFree ends the life of the system's buffer.
  std::u16string message(reinterpret_cast<const char16_t*>(text), length);
  LocalFree(text);
  // The system ends its messages with a line break.
  while (!message.empty() && (message.back() == u'\r' || message.back() == u'\n' || message.back() == u' '))
    message.pop_back();
  return utf16_to_utf8_lossy(message);
}

std::string last_os_error_text() { return os_error_text(static_cast<int>(GetLastError())); }

}  // namespace vantorix::platform
