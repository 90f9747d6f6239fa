// A child for the Windows launcher tests, steered by CHILD_MODE:
//   lines: standard output and error lines, VTX_TEST_VAR (as UTF-8), a megabyte on standard error,
//          then the exit code in CHILD_EXIT;
//   wait:  "ready", then waits to be ended;
//   stdin: reads standard input to its end, then exits with 4;
//   spawn: launches itself in wait mode, prints "child PID", then waits to be ended.
#include <windows.h>

#include <cstdlib>
#include <string>

#include "process/launcher.hpp"
#include "system/utf8.hpp"

namespace {

// The value as UTF-8.
std::string variable(const wchar_t* name) {
  wchar_t value[512];
  const DWORD length = GetEnvironmentVariableW(name, value, 512);
  if (length == 0 || length >= 512) return {};
  return vantorix::platform::utf16_to_utf8_lossy(
      std::u16string_view(reinterpret_cast<const char16_t*>(value), length));
}

// Exact bytes: the C runtime's text mode would add carriage returns.
void put(DWORD stream, const std::string& bytes) {
  DWORD written = 0;
  WriteFile(GetStdHandle(stream), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
            nullptr);
}

}  // namespace

int main() {
  const std::string mode = variable(L"CHILD_MODE");
  if (mode == "lines") {
    put(STD_OUTPUT_HANDLE, "out 1\n" + variable(L"VTX_TEST_VAR") + "\n");
    put(STD_ERROR_HANDLE, "err 1\r\n");
    const std::string line = std::string(1023, 'e') + "\n";
    for (int i = 0; i < 1024; ++i) put(STD_ERROR_HANDLE, line);
    put(STD_OUTPUT_HANDLE, "done");
    ExitProcess(static_cast<UINT>(std::strtoul(variable(L"CHILD_EXIT").c_str(), nullptr, 10)));
  }
  if (mode == "stdin") {
    char buffer[256];
    DWORD got = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) &&
           got > 0) {
    }
    return 4;
  }
  if (mode == "spawn") {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    auto launched = vantorix::platform::launch({self, {{"CHILD_MODE", L"wait"}}});
    if (!launched) return 1;
    put(STD_OUTPUT_HANDLE, "child " + std::to_string(launched->child.id()) + "\n");
  } else {
    put(STD_OUTPUT_HANDLE, "ready\n");
  }
  Sleep(INFINITE);
}
