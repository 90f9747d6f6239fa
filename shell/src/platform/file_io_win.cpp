/*
 * Reads and writes whole files through Win32 handles, turning each failed call into the system's
 * error text. A small owner closes the handle on every early return.
 */
#include <windows.h>

#include <limits>
#include <utility>

#include "platform/file_io.hpp"
#include "platform/system_error.hpp"

namespace vantorix::platform {
namespace {

struct FileHandle {
  HANDLE handle;
  ~FileHandle() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
  HANDLE release() { return std::exchange(handle, INVALID_HANDLE_VALUE); }
};

}  // namespace

Result<std::string> read_file(const std::filesystem::path& path) {
  // Sharing all three ways lets others write, rename or delete the file while it is read.
  FileHandle file{CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (file.handle == INVALID_HANDLE_VALUE) return fail(last_os_error_text());
  std::string bytes;
  char buffer[64 * 1024];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file.handle, buffer, sizeof buffer, &n, nullptr)) return fail(last_os_error_text());
    if (n == 0) return bytes;
    bytes.append(buffer, n);
  }
}

Status write_file(const std::filesystem::path& path, std::string_view bytes,
                  Durability durability) {
  FileHandle file{CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (file.handle == INVALID_HANDLE_VALUE) return fail(last_os_error_text());
  while (!bytes.empty()) {
    // WriteFile takes a 32-bit count, so large data goes in pieces: 5 GiB, if each is fully
    // written, as 2147483647, 2147483647 and 1073741826 bytes. A failure part-way leaves the file
    // cut short, as CREATE_ALWAYS has already emptied it.
    const DWORD chunk = static_cast<DWORD>(
        std::min<std::size_t>(bytes.size(), std::numeric_limits<DWORD>::max() / 2));
    DWORD written = 0;
    if (!WriteFile(file.handle, bytes.data(), chunk, &written, nullptr))
      return fail(last_os_error_text());
    bytes.remove_prefix(written);
  }
  if (durability == Durability::flushed && !FlushFileBuffers(file.handle))
    return fail(last_os_error_text());
  // Closed by hand so that a failure is reported; release leaves the destructor nothing to close
  // twice.
  if (!CloseHandle(file.release())) return fail(last_os_error_text());
  return {};
}

}  // namespace vantorix::platform
