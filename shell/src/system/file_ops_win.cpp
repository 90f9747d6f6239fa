#include <windows.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "system/file_ops.hpp"
#include "system/stoppable_wait.hpp"
#include "system/system_error.hpp"
#include "system/unique_handle.hpp"

namespace vantorix::platform {
namespace {

constexpr std::wstring_view kLongPrefix = L"\\\\?\\";
constexpr std::wstring_view kLongUncPrefix = L"\\\\?\\UNC\\";

std::unexpected<std::string> last_error() {
  return fail(last_os_error_text());
}

DWORD attributes_of(const std::filesystem::path& path) {
  return GetFileAttributesW(path.c_str());
}

// The folders of a "\\?\" path are made one at a time from the first missing one down.
Status create_folder_chain(const std::wstring& path) {
  if (CreateDirectoryW(path.c_str(), nullptr)) return {};
  DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return {};
    SetLastError(error);
    return last_error();
  }
  if (error != ERROR_PATH_NOT_FOUND) return last_error();
  const std::size_t separator = path.find_last_of(L'\\');
  if (separator == std::wstring::npos || separator < kLongPrefix.size()) return last_error();
  if (auto parent = create_folder_chain(path.substr(0, separator)); !parent) return parent;
  if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
    return last_error();
  return {};
}

void remove_children(const std::wstring& folder) {
  WIN32_FIND_DATAW entry;
  const HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring_view name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    remove_tree(folder + L"\\" + entry.cFileName);
  } while (FindNextFileW(search, &entry));
  FindClose(search);
}

}  // namespace

std::filesystem::path long_path(const std::filesystem::path& path) {
  const std::wstring& given = path.native();
  if (given.starts_with(kLongPrefix)) return path;
  // The full form also settles ".", "..", "/" and a relative start, none of which the
  // "\\?\" form allows.
  const DWORD size = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
  if (size == 0) return path;
  std::wstring full(size, L'\0');
  const DWORD length = GetFullPathNameW(given.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) return path;
  full.resize(length);
  if (full.starts_with(L"\\\\.\\")) return path;  // a device path stays as it is
  if (full.starts_with(L"\\\\")) return std::wstring(kLongUncPrefix) + full.substr(2);
  return std::wstring(kLongPrefix) + full;
}

Status create_folders(const std::filesystem::path& path) {
  std::wstring folder = long_path(path).native();
  while (folder.size() > kLongPrefix.size() && folder.back() == L'\\') folder.pop_back();
  return create_folder_chain(folder);
}

void remove_tree(const std::filesystem::path& path) {
  const std::wstring target = long_path(path).native();
  const DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  if (attributes & FILE_ATTRIBUTE_READONLY)
    SetFileAttributesW(target.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    DeleteFileW(target.c_str());
    return;
  }
  // A junction or directory link is removed itself; its target is never entered.
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) remove_children(target);
  RemoveDirectoryW(target.c_str());
}

bool path_exists(const std::filesystem::path& path) {
  return attributes_of(long_path(path)) != INVALID_FILE_ATTRIBUTES;
}

bool is_folder(const std::filesystem::path& path) {
  const DWORD attributes = attributes_of(long_path(path));
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

Status rename_folder(const std::filesystem::path& from, const std::filesystem::path& to,
                     const WaitingForRelease& waiting, const std::stop_token& stop) {
  using Clock = std::chrono::steady_clock;
  using namespace std::chrono_literals;
  // A scanner lets go of a new file within a few seconds; the game holds its files while it
  // runs, and the player is then told so.
  constexpr Clock::duration kPatience = 10s;
  constexpr Clock::duration kLongestPause = 1s;
  const std::wstring source = long_path(from).native();
  const std::wstring target = long_path(to).native();
  const auto deadline = Clock::now() + kPatience;
  Clock::duration pause = 50ms;
  for (bool told = false;; told = true, pause = std::min(pause * 2, kLongestPause)) {
    if (MoveFileExW(source.c_str(), target.c_str(), 0)) return {};
    const DWORD error = GetLastError();
    const bool held = error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED;
    const auto now = Clock::now();
    if (!held || now >= deadline) return fail(os_error_text(static_cast<int>(error)));
    if (!told && waiting) waiting();
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(std::min(pause, deadline - now));
    if (!wait_unless_stopped(wait, stop)) return fail(os_error_text(static_cast<int>(error)));
  }
}

Result<bool> exchange_paths(const std::filesystem::path&, const std::filesystem::path&) {
  return false;  // Windows has no atomic exchange of two folders
}

// Nothing to do: Windows offers no way to sync a folder. NTFS records a rename in its
// metadata journal, and FlushFileBuffers takes a file, or a whole volume opened for
// writing, which only an administrator may do.
void sync_folder(const std::filesystem::path&) {}

Status flush_file_system(const std::filesystem::path&) { return {}; }

struct OutputFile::Native {
  UniqueHandle file;
  bool flush;
};

// Windows files carry no permission bits: options.permissions is not used.
Result<OutputFile> OutputFile::create(const std::filesystem::path& path,
                                      const OutputOptions& options) {
  UniqueHandle file(CreateFileW(long_path(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return last_error();
  return OutputFile(std::make_unique<Native>(std::move(file), options.flush));
}

OutputFile::OutputFile(std::unique_ptr<Native> native) : native_(std::move(native)) {}
OutputFile::OutputFile(OutputFile&&) noexcept = default;
OutputFile& OutputFile::operator=(OutputFile&&) noexcept = default;
OutputFile::~OutputFile() = default;

Status OutputFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(native_->file.get(), bytes.data(), chunk, &written, nullptr))
      return last_error();
    bytes.remove_prefix(written);
  }
  return {};
}

Status OutputFile::close() {
  if (native_->flush && !FlushFileBuffers(native_->file.get())) return last_error();
  if (!native_->file.close()) return last_error();
  return {};
}

}  // namespace vantorix::platform
