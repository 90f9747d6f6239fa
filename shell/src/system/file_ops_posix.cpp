/*
 * Carries out the folder and file operations with POSIX and Linux calls, turning failures into the
 * system's text except where the operation is best effort. Durability comes in two forms:
 * sync_folder for the names in one folder, flush_file_system for a whole file system. An
 * OutputFile owns its descriptor from create on; write may be called repeatedly, and close reports
 * the final result.
 */
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "system/file_ops.hpp"
#include "system/system_error.hpp"
#include "system/unique_fd.hpp"

namespace vantorix::platform {
std::filesystem::path long_path(const std::filesystem::path& path) {
  return path;
}

Status create_folders(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) return fail(error_text(error));
  return {};
}

void remove_tree(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

bool path_exists(const std::filesystem::path& path) {
  struct stat info;
  // lstat looks at the link itself, so a link whose target is gone still exists here, while
  // is_folder follows links and answers false for it.
  return ::lstat(path.c_str(), &info) == 0;
}

bool is_folder(const std::filesystem::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Linux lets a folder be renamed while its files are open: nothing to wait for.
Status rename_folder(const std::filesystem::path& from, const std::filesystem::path& to,
                     const WaitingForRelease&, const std::stop_token&) {
  // An empty folder at `to` is replaced; one with content makes the rename fail.
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(last_os_error_text());
  return {};
}

Result<bool> exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return true;
  // These codes are taken as "no exchange here", which lets swap_folders go on with two renames;
  // any other is a real failure.
  if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) return false;
  return fail(last_os_error_text());
}

void sync_folder(const std::filesystem::path& folder) {
  const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Syncing the folder's own descriptor writes its entries, not the content of the files in it.
  if (fd) ::fsync(fd.get());
}

Status flush_file_system(const std::filesystem::path& folder) {
  const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // When the open failed, syncfs is not called, so errno still describes the open.
  if (!fd || ::syncfs(fd.get()) != 0) return fail(last_os_error_text());
  return {};
}

struct OutputFile::Native {
  UniqueFd fd;
};

Result<OutputFile> OutputFile::create(const std::filesystem::path& path,
                                      const OutputOptions& options) {
  // Without given permissions the umask applies: 0666 under umask 022 gives 0644. A requested 0755
  // under umask 077 starts as 0700 and needs the fchmod below.
  const auto mode = static_cast<mode_t>(options.permissions.value_or(0666));
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!fd) return fail(last_os_error_text());
  // The umask took bits away at creation, and an existing file kept its own.
  if (options.permissions && ::fchmod(fd.get(), mode) != 0) return fail(last_os_error_text());
  // OutputOptions::flush needs nothing here: flush_file_system syncs the lot.
  return OutputFile(std::make_unique<Native>(std::move(fd)));
}

// The special members are defined here, where Native is complete, because unique_ptr must be able
// to delete it.
OutputFile::OutputFile(std::unique_ptr<Native> native) : native_(std::move(native)) {}
OutputFile::OutputFile(OutputFile&&) noexcept = default;
OutputFile& OutputFile::operator=(OutputFile&&) noexcept = default;
OutputFile::~OutputFile() = default;

Status OutputFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(native_->fd.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(last_os_error_text());
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status OutputFile::close() {
  // Needs a file that was not moved from, since native_ is then null.
  if (!native_->fd.close()) return fail(last_os_error_text());
  return {};
}

}  // namespace vantorix::platform
