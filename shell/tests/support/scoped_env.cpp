/*
 * Reads and changes this process's environment variables, and holds a change for the lifetime of
 * an object. The constructor saves the old value before setting the new one, and the destructor
 * puts it back, unsetting the variable if it had none. Nested changes to one variable must
 * therefore end in reverse order.
 */
#include "support/scoped_env.hpp"

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>

#include "system/utf8.hpp"
#endif

namespace vantorix::testing {

#ifdef _WIN32
namespace {
std::wstring wide(const std::string& text) {
  const std::u16string units = platform::utf8_to_utf16(text);
  return std::wstring(units.begin(), units.end());
}
}  // namespace

void set_env(const std::string& name, const std::optional<std::string>& value) {
  // A null value deletes the variable. The temporary wide strings live until the call returns.
  SetEnvironmentVariableW(wide(name).c_str(), value ? wide(*value).c_str() : nullptr);
}

std::optional<std::string> get_env(const std::string& name) {
  wchar_t buffer[32768];
  const DWORD length = GetEnvironmentVariableW(wide(name).c_str(), buffer, 32768);
  if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
  return platform::utf16_to_utf8_lossy(
      std::u16string_view(reinterpret_cast<const char16_t*>(buffer), length));
}
#else
void set_env(const std::string& name, const std::optional<std::string>& value) {
  if (value)
    ::setenv(name.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name.c_str());
}

std::optional<std::string> get_env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}
#endif

// name_ is declared before previous_, so it is already initialised when get_env reads it.
ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value)
    : name_(std::move(name)), previous_(get_env(name_)) {
  set_env(name_, value);
}

ScopedEnv::~ScopedEnv() { set_env(name_, previous_); }

}  // namespace vantorix::testing
