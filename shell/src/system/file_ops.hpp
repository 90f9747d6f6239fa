// The file operations of the installation, each failing with the system's text.
// On Windows they take paths of any length (see long_path).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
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

// Renames a folder. On Windows a sharing violation or access denial (a virus scanner or
// indexer briefly holding a new file) is retried for about a second before it counts.
Status rename_folder(const std::filesystem::path& from, const std::filesystem::path& to);

// How an OutputFile is written.
struct OutputOptions {
  // POSIX permissions given to the file exactly, whatever the umask (so that programs stay
  // executable); none keeps the system's default. Windows has no such bits and ignores it.
  std::optional<unsigned> permissions;
  // close() first waits until the bytes are on the disk.
  bool flush = false;
};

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
