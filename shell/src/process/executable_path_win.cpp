#include <windows.h>

#include <string>

#include "process/executable_path.hpp"
#include "system/system_error.hpp"

namespace vantorix::platform {

Result<std::filesystem::path> current_executable() {
  // A path may be longer than MAX_PATH; the buffer grows until the name fits.
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return fail(last_os_error_text());
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace vantorix::platform
