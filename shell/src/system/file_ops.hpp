// The file operations of the installation, each failing with the system's text.
// On Windows they take paths of any length (see long_path).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>

#include "system/result.hpp"

namespace vantorix::platform {

// The form of `path` that the operations below accept at any length. On Windows this is
// the absolute "\\?\" form (no 260-character limit, whatever the system's long-path
// setting); elsewhere the path itself.
std::filesystem::path long_path(const std::filesystem::path& path);

// Creates the folder and any missing parents; an existing folder is no error.
Status create_folders(const std::filesystem::path& path);

// Removes a file or a folder with everything in it, if present. Best effort: failures are
// ignored. A link is removed itself; what it points to is never entered.
void remove_tree(const std::filesystem::path& path);

// Whether something exists at `path`, a link counting as itself.
bool path_exists(const std::filesystem::path& path);

bool is_folder(const std::filesystem::path& path);

// Called once when a rename has to wait for a file that another program holds open, so that
// a progress line can say that it waits for the folder to be released; the rename goes on
// trying meanwhile.
using WaitingForRelease = std::function<void()>;

// Renames a folder. On Windows a sharing violation or an access denial (a virus scanner
// holding a new file, the game holding a mod file) is retried with growing waits for up to
// ten seconds, `waiting` being told before the first wait; after that, or as soon as `stop`
// is asked, the system's text of the last attempt is the error.
Status rename_folder(const std::filesystem::path& from, const std::filesystem::path& to,
                     const WaitingForRelease& waiting = {}, const std::stop_token& stop = {});

// How an OutputFile is written.
struct OutputOptions {
  // POSIX permissions given to the file exactly, whatever the umask (so that programs stay
  // executable); none keeps the system's default. Windows has no such bits and ignores it.
  std::optional<unsigned> permissions;
  // The file is one of many that must be on the disk once flush_file_system has run for
  // their folder. Windows flushes each such file as it is closed; Linux leaves them all to
  // that one call.
  bool flush = false;
};

// Puts on the disk the files written with OutputOptions::flush below `folder`. Linux: one
// syncfs of the folder's file system, one flush of the disk for the lot instead of one a
// file. Windows: nothing is left to do (flushing a whole volume needs an administrator, so
// each file was flushed as it was closed).
Status flush_file_system(const std::filesystem::path& folder);

// Exchanges two existing folders (or files) in one atomic step where the file system can
// (Linux's renameat2 with RENAME_EXCHANGE). Answers false, having changed nothing, where it
// cannot: on Windows, or a Linux file system or kernel without the exchange.
Result<bool> exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b);

// Makes the renames inside `folder` durable, so that a power cut cannot bring back an old
// name. Best effort: failures are ignored.
void sync_folder(const std::filesystem::path& folder);

// A file created or truncated for writing.
class OutputFile {
 public:
  static Result<OutputFile> create(const std::filesystem::path& path,
                                   const OutputOptions& options = {});
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  ~OutputFile();

  Status write(std::string_view bytes);
  Status close();

 private:
  struct Native;  // the system's owning descriptor or handle
  explicit OutputFile(std::unique_ptr<Native> native);
  std::unique_ptr<Native> native_;
};

}  // namespace vantorix::platform
