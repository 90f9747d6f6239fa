/*
 * Asks the shell for the two folders, through known_folder, and the process environment for
 * variables. A failed lookup comes back as an empty optional.
 */
#include "system/known_folders.hpp"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <string>

#include "system/utf8.hpp"

namespace vantorix::platform {
namespace {

std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::optional<std::filesystem::path> result;
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path)) && path != nullptr)
    result = std::filesystem::path(path);
  // The shell allocates the string for the caller to free, after a failure too; freeing null does
  // nothing.
  CoTaskMemFree(path);
  return result;
}

}  // namespace

std::optional<std::filesystem::path> roaming_app_data_folder() {
  return known_folder(FOLDERID_RoamingAppData);
}

std::optional<std::filesystem::path> profile_folder() { return known_folder(FOLDERID_Profile); }

std::optional<std::filesystem::path> environment_path(const char* name) {
  const std::u16string wide_name = utf8_to_utf16(name);
  const auto* w_name = reinterpret_cast<const wchar_t*>(wide_name.c_str());
  // The size includes the terminating NUL, so an unset variable is the only 0.
  const DWORD size = GetEnvironmentVariableW(w_name, nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  // On success the length leaves out the NUL: a four-character value gives size 5 and length 4.
  // Should the value grow between the two calls, the size now needed comes back instead, and the
  // check below gives nothing.
  const DWORD length = GetEnvironmentVariableW(w_name, value.data(), size);
  if (length >= size) return std::nullopt;
  value.resize(length);
  // A value that is not valid Unicode is treated as unset.
  const std::u16string_view units(reinterpret_cast<const char16_t*>(value.data()), value.size());
  if (!utf16_to_utf8_strict(units)) return std::nullopt;
  return std::filesystem::path(value);
}

}  // namespace vantorix::platform
