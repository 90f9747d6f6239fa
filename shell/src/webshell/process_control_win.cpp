#include <windows.h>

#include <filesystem>
#include <string>

#include "process/executable_path.hpp"
#include "webshell/process_control.hpp"
#include "system/system_error.hpp"
#include "system/unique_handle.hpp"

namespace vantorix::platform {

namespace {

// The variable's name is ASCII.
std::wstring wide(const char* name) {
  return std::filesystem::path(name).wstring();
}

}  // namespace

Status start_again(const char* restart_mark) {
  auto executable = current_executable();
  if (!executable) return fail(executable.error());
  // Inherited by the new process; this one ends right after.
  if (!SetEnvironmentVariableW(wide(restart_mark).c_str(), L"1")) return fail(last_os_error_text());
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

bool take_restart_mark(const char* restart_mark) {
  const std::wstring name = wide(restart_mark);
  const bool marked = GetEnvironmentVariableW(name.c_str(), nullptr, 0) != 0;
  SetEnvironmentVariableW(name.c_str(), nullptr);
  return marked;
}

void on_termination_request(std::function<void()>) {}

}  // namespace vantorix::platform
