#include <windows.h>

#include <string>

#include "platform/process_control.hpp"
#include "platform/system_error.hpp"

namespace vantorix::platform {

Result<std::filesystem::path> own_executable() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return fail(last_os_error_text());
    if (length < path.size()) {
      path.resize(length);
      return std::filesystem::path(path);
    }
    path.resize(path.size() * 2);
  }
}

Status start_again() {
  auto executable = own_executable();
  if (!executable) return fail(executable.error());
  std::wstring command_line = L"\"" + executable->wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(executable->c_str(), command_line.data(), nullptr, nullptr, FALSE, 0,
                      nullptr, nullptr, &startup, &process)) {
    return fail(last_os_error_text());
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return {};
}

void on_termination_request(std::function<void()>) {}

}  // namespace vantorix::platform
