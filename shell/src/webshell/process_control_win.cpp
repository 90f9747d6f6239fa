/*
 * Restarts the shell by launching a second process from the same executable; the termination hook
 * discards its handler.
 */
#include <windows.h>

#include <string>

#include "process/executable_path.hpp"
#include "webshell/process_control.hpp"
#include "system/system_error.hpp"
#include "system/unique_handle.hpp"

namespace vantorix::platform {

Status start_again() {
  auto executable = current_executable();
  if (!executable) return fail(executable.error());
  // The quotes keep a path with spaces together as one argument. The string is not const because
  // CreateProcessW may write to the command-line buffer it is given.
  std::wstring command_line = L"\"" + executable->wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(executable->c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &process)) {
    return fail(last_os_error_text());
  }
  // Nothing waits for the new process: both of its handles are closed at once.
  const UniqueHandle thread(process.hThread);
  const UniqueHandle started(process.hProcess);
  return {};
}

void on_termination_request(std::function<void()>) {}

}  // namespace vantorix::platform
