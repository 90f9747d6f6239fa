#include <windows.h>

#include <algorithm>
#include <limits>

#include "system/file_io.hpp"
#include "system/file_ops.hpp"
#include "system/system_error.hpp"
#include "system/unique_handle.hpp"

namespace vantorix::platform {

Result<std::string> read_file(const std::filesystem::path& path) {
  UniqueHandle file(CreateFileW(long_path(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return fail(last_os_error_text());
  std::string bytes;
  char buffer[64 * 1024];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr))
      return fail(last_os_error_text());
    if (n == 0) return bytes;
    bytes.append(buffer, n);
  }
}

Status write_file(const std::filesystem::path& path, std::string_view bytes,
                  Durability durability) {
  UniqueHandle file(CreateFileW(long_path(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return fail(last_os_error_text());
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(
        std::min<std::size_t>(bytes.size(), std::numeric_limits<DWORD>::max() / 2));
    DWORD written = 0;
    if (!WriteFile(file.get(), bytes.data(), chunk, &written, nullptr))
      return fail(last_os_error_text());
    bytes.remove_prefix(written);
  }
  if (durability == Durability::flushed && !FlushFileBuffers(file.get()))
    return fail(last_os_error_text());
  if (!file.close()) return fail(last_os_error_text());
  return {};
}

}  // namespace vantorix::platform
