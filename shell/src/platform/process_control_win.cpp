/*
 * Starts a second copy of the shell as a new process and returns, leaving it to the caller to end
 * this one. Termination requests are not watched here: the handler is dropped uncalled.
 */
#include <windows.h>

#include <string>

#include "platform/executable_path.hpp"
#include "platform/process_control.hpp"
#include "platform/system_error.hpp"
#include "platform/unique_handle.hpp"

namespace vantorix::platform {

Status start_again() {
  auto executable = current_executable();
  if (!executable) return fail(executable.error());
  // Quoted so that a path with spaces stays one argument, and kept in a string of its own because
  // CreateProcessW may write to the buffer.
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
