/*
 * Reads, lists and writes files through the Win32 API, passing each given path through long_path
 * first. Reading hands a reused buffer to a callback, and writing sends the bytes in chunks that a
 * DWORD can count. The listing walks folders recursively and skips what it cannot open, so an
 * unreadable folder looks like an empty one.
 */
#include <windows.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "system/file_io.hpp"
#include "system/file_ops.hpp"
#include "system/system_error.hpp"
#include "system/unique_handle.hpp"

namespace vantorix::platform {

Status read_file_pieces(const std::filesystem::path& path,
                        const std::function<bool(std::string_view piece)>& piece) {
  // Sharing all three accesses lets other programs write, rename or delete the file while it is
  // being read.
  UniqueHandle file(CreateFileW(long_path(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return fail(last_os_error_text());
  std::vector<char> buffer(kReadPieceSize);
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr))
      return fail(last_os_error_text());
    if (n == 0 || !piece({buffer.data(), n})) return {};
  }
}

namespace {

// Adds the regular files below `folder` (a long path), as paths below `relative`.
void add_regular_files(const std::wstring& folder, const std::filesystem::path& relative,
                       std::vector<std::filesystem::path>& files) {
  WIN32_FIND_DATAW entry;
  const HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = entry.cFileName;
    // Links and junctions carry the reparse attribute; skipping them keeps the recursion from
    // leaving the folder or running in a circle.
    if (name == L"." || name == L".." || (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
      continue;
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      // Both paths grow together: `folder` is what the system searches, `relative` what the caller
      // gets, so b.txt in subfolder a is listed as a\b.txt.
      add_regular_files(folder + L"\\" + name, relative / name, files);
    } else {
      files.push_back(relative / name);
    }
  } while (FindNextFileW(search, &entry));
  FindClose(search);
}

}  // namespace

std::vector<std::filesystem::path> regular_files_below(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  // Trailing backslashes go because the search adds its own, and a "\\?\" path does not have
  // doubled ones merged.
  std::wstring root = long_path(folder).native();
  while (!root.empty() && root.back() == L'\\') root.pop_back();
  add_regular_files(root, {}, files);
  return files;
}

Status write_file(const std::filesystem::path& path, std::string_view bytes,
                  Durability durability) {
  UniqueHandle file(CreateFileW(long_path(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return fail(last_os_error_text());
  while (!bytes.empty()) {
    // A size_t can exceed what WriteFile counts: 5 GiB goes out as two chunks of 2147483647 bytes
    // and one of 1073741826.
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
