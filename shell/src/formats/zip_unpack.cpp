#include "formats/zip_unpack.hpp"

#include <zip.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include "system/case_fold.hpp"
#include "system/file_ops.hpp"
#include "system/path_text.hpp"
#include "formats/zip_central_directory.hpp"
#include "formats/zip_entry_path.hpp"

namespace vantorix::platform {
namespace {

namespace fs = std::filesystem;

// Entries are inflated and written on up to this many threads (no more than the cores),
// each with its own archive handle and copy buffer. A handle keeps the central directory as
// the reader parses it, about 300 bytes an entry: at the limit of 100,000 entries, each
// thread past the first costs some 30 MB besides the archive.
constexpr unsigned kMaxWorkers = 4;
constexpr std::size_t kCopyBufferSize = 256 * 1024;

// Unix file types in the high half of the external attributes (not <sys/stat.h>, which
// Windows lacks).
constexpr unsigned kTypeMask = 0170000;
constexpr unsigned kFolderType = 0040000;
constexpr unsigned kLinkType = 0120000;
constexpr unsigned kOwnerExecute = 0100;

struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ArchiveHandle = std::unique_ptr<zip_t, ArchiveCloser>;
struct EntryCloser {
  void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};

std::unexpected<UnpackError> failure(UnpackError::Kind kind, std::string text,
                                     std::string entry = {}, fs::path path = {}) {
  return std::unexpected(UnpackError{kind, std::move(text), std::move(entry), std::move(path)});
}

std::unexpected<UnpackError> io_failure(std::string text, fs::path path) {
  return failure(UnpackError::Kind::io, std::move(text), {}, std::move(path));
}

std::string reader_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

// A handle over the archive's bytes, which are never copied. A handle reads through one
// position, so each thread has its own.
std::expected<ArchiveHandle, UnpackError> open_archive(std::string_view archive, int flags) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
  ArchiveHandle zip(source ? zip_open_from_source(source, flags, &error) : nullptr);
  if (!zip) {
    if (source) zip_source_free(source);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return failure(UnpackError::Kind::unreadable, std::move(text));
  }
  zip_error_fini(&error);
  return zip;
}

// The Unix mode in the entry's external attributes; 0 when another system made the entry.
unsigned unix_mode(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return 0;
  return system == ZIP_OPSYS_UNIX ? attributes >> 16 : 0;
}

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

// A file entry that passed every check. Kept small, as there may be 100,000 of them beside
// the archive: where it goes is worked out again when it is written.
struct FileEntry {
  zip_uint64_t index;
  std::optional<unsigned> permissions;
  // The next entry, in archive order, that lands on the same file (a position in the list).
  std::size_t next_same = kNone;
  bool first_of_file = true;
};

// The failure of the entry that comes first in the archive, whichever thread met it: the one
// an unpack of one entry after the other would have stopped at.
class FirstFailure {
 public:
  void record(zip_uint64_t index, UnpackError error) {
    std::lock_guard lock(mutex_);
    if (index >= first_) return;
    first_ = index;
    error_ = std::move(error);
  }
  // Whether the entry comes before every failure met so far, so is still worth writing.
  bool precedes(zip_uint64_t index) const { return index < first_.load(); }
  UnpackResult result() && {
    if (error_) return std::unexpected(std::move(*error_));
    return {};
  }

 private:
  std::mutex mutex_;
  std::atomic<zip_uint64_t> first_{std::numeric_limits<zip_uint64_t>::max()};
  std::optional<UnpackError> error_;
};

// Equal for paths that differ in case alone (é.txt and É.txt as much as a.txt and A.txt),
// since Windows makes them one file.
std::size_t same_file_hash(const fs::path& path) {
  return std::hash<std::string>{}(fold_case(path_to_text(path)));
}

// Links the entries that land on one file, each to the next in archive order, by the hashes
// of their paths (`hashes[i]` for `files[i]`). Two files whose hashes collide are linked as
// well: they are then written one after the other, which is merely slower.
void link_same_files(std::vector<FileEntry>& files, const std::vector<std::size_t>& hashes) {
  std::vector<std::size_t> order(files.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Stable: the entries of one file stay in archive order.
  std::ranges::stable_sort(order, {}, [&](std::size_t i) { return hashes[i]; });
  for (std::size_t i = 1; i < order.size(); ++i) {
    if (hashes[order[i - 1]] != hashes[order[i]]) continue;
    files[order[i - 1]].next_same = order[i];
    files[order[i]].first_of_file = false;
  }
}

// One pass over the central directory, in order: every check on names, methods, modes and
// links, and every folder created, each once. Stops at the first failure, recording it.
std::vector<FileEntry> plan_entries(zip_t* zip, std::string_view archive, const fs::path& folder,
                                    const UnpackOptions& options, FirstFailure& failures) {
  const auto count = static_cast<zip_uint64_t>(zip_get_num_entries(zip, 0));
  std::vector<bool> nul_in_name = names_with_nul(archive);
  if (nul_in_name.size() != count) nul_in_name.assign(count, false);
  std::vector<FileEntry> files;
  std::vector<std::size_t> path_hashes;
  std::unordered_set<fs::path::string_type> folders;
  const auto create_folder = [&](const fs::path& path) -> UnpackResult {
    if (folders.contains(path.native())) return {};
    if (auto created = create_folders(path); !created) return io_failure(created.error(), path);
    folders.insert(path.native());
    return {};
  };

  for (zip_uint64_t index = 0; index < count; ++index) {
    // Takes the failure of a check (unexpected) or of a folder's creation (expected).
    const auto stop = [&](auto failed) {
      failures.record(index, std::move(failed.error()));
      link_same_files(files, path_hashes);
      return std::move(files);
    };
    // An archive of folders alone makes many thousands of them here: the caller's stop is
    // looked at for every entry.
    if (options.stop.stop_requested()) return stop(failure(UnpackError::Kind::stopped, {}));
    zip_stat_t stat;
    if (zip_stat_index(zip, index, 0, &stat) != 0)
      return stop(failure(UnpackError::Kind::entry, zip_strerror(zip)));
    const std::string entry_name = (stat.valid & ZIP_STAT_NAME) && stat.name ? stat.name : "";
    // The reader could also decompress other methods; only these two are accepted.
    if ((stat.valid & ZIP_STAT_COMP_METHOD) && stat.comp_method != ZIP_CM_STORE &&
        stat.comp_method != ZIP_CM_DEFLATE)
      return stop(failure(UnpackError::Kind::entry, reader_text(ZIP_ER_COMPNOTSUPP), entry_name));

    const char* decoded = zip_get_name(zip, index, 0);
    if (!decoded) return stop(failure(UnpackError::Kind::entry, zip_strerror(zip), entry_name));
    const std::string_view name = decoded;
    const auto output = nul_in_name[index] ? std::nullopt : entry_output_path(folder, name);
    if (!output) return stop(failure(UnpackError::Kind::suspicious_name, {}, std::string(name)));

    const unsigned mode = options.unix_modes ? unix_mode(zip, index) : 0;
    if ((mode & kTypeMask) == kLinkType)
      return stop(failure(UnpackError::Kind::link, {}, std::string(name)));
    if ((!name.empty() && is_zip_separator(name.back())) || (mode & kTypeMask) == kFolderType) {
      if (auto created = create_folder(*output); !created) return stop(created);
      continue;
    }
    if (auto created = create_folder(output->parent_path()); !created) return stop(created);

    std::optional<unsigned> permissions;
    if (options.unix_modes) permissions = (mode & kOwnerExecute) ? 0755 : 0644;
    files.push_back({.index = index, .permissions = permissions});
    path_hashes.push_back(same_file_hash(*output));
  }
  link_same_files(files, path_hashes);
  return files;
}

// Takes `bytes` from what the unpack may still write; false when fewer are left.
bool take(std::atomic<std::uint64_t>& budget, std::uint64_t bytes) {
  std::uint64_t left = budget.load();
  do {
    if (bytes > left) return false;
  } while (!budget.compare_exchange_weak(left, left - bytes));
  return true;
}

// Counts the files written for the caller's report, one report at a time.
class FileCount {
 public:
  FileCount(const UnpackOptions& options, std::size_t files) : options_(options), files_(files) {}
  void written() {
    if (!options_.file_written) return;
    std::lock_guard lock(mutex_);
    options_.file_written(++written_, files_);
  }

 private:
  const UnpackOptions& options_;
  const std::uint64_t files_;
  std::mutex mutex_;
  std::uint64_t written_ = 0;
};

// Inflates the entry into a new file, its bytes counted against `budget` as they are written,
// whatever the entry announced.
UnpackResult write_file(zip_t* zip, const fs::path& folder, const FileEntry& file,
                        const OutputOptions& options, std::vector<char>& buffer,
                        std::atomic<std::uint64_t>& budget, const std::stop_token& stop) {
  const char* decoded = zip_get_name(zip, file.index, 0);
  const std::string name = decoded ? decoded : "";
  const std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen_index(zip, file.index, 0));
  if (!entry) return failure(UnpackError::Kind::entry, zip_strerror(zip), name);
  // The same path as when the entry was checked: the same name through the same policy.
  const auto path = entry_output_path(folder, name);
  if (!path) return failure(UnpackError::Kind::suspicious_name, {}, name);
  auto output = OutputFile::create(*path, options);
  if (!output) return io_failure(output.error(), *path);
  for (;;) {
    if (stop.stop_requested()) return failure(UnpackError::Kind::stopped, {});
    const zip_int64_t n = zip_fread(entry.get(), buffer.data(), buffer.size());
    // The reader checks the CRC-32 when the last bytes are read.
    if (n < 0) return io_failure(zip_file_strerror(entry.get()), *path);
    if (n == 0) break;
    if (!take(budget, static_cast<std::uint64_t>(n)))
      return failure(UnpackError::Kind::too_large, {});
    if (auto written = output->write({buffer.data(), static_cast<std::size_t>(n)}); !written)
      return io_failure(written.error(), *path);
  }
  if (auto closed = output->close(); !closed) return io_failure(closed.error(), *path);
  return {};
}

// One thread's share: files taken in turn until none is left, read through its own handle.
void write_files(zip_t* zip, const fs::path& folder, const std::vector<FileEntry>& files,
                 const UnpackOptions& unpack, std::atomic<std::size_t>& next,
                 std::atomic<std::uint64_t>& budget, FileCount& count, FirstFailure& failures) {
  std::vector<char> buffer(kCopyBufferSize);
  for (std::size_t first; (first = next.fetch_add(1)) < files.size();) {
    if (!files[first].first_of_file) continue;  // written after the entry before it
    for (std::size_t at = first; at != kNone; at = files[at].next_same) {
      const FileEntry& file = files[at];
      if (!failures.precedes(file.index)) break;
      if (unpack.stop.stop_requested()) {
        failures.record(file.index, {UnpackError::Kind::stopped, {}, {}, {}});
        break;
      }
      const OutputOptions options{.permissions = file.permissions, .flush = unpack.flush_files};
      if (auto written = write_file(zip, folder, file, options, buffer, budget, unpack.stop);
          !written) {
        failures.record(file.index, std::move(written.error()));
        break;
      }
      count.written();
    }
  }
}

}  // namespace

UnpackResult unpack_zip(std::string_view archive, const fs::path& folder,
                        const UnpackOptions& options) {
  // The reader would take an empty buffer for an empty archive.
  if (archive.empty()) return failure(UnpackError::Kind::unreadable, reader_text(ZIP_ER_NOZIP));
  const int flags = ZIP_RDONLY | (options.check_consistency ? ZIP_CHECKCONS : 0);
  auto zip = open_archive(archive, flags);
  if (!zip) return std::unexpected(std::move(zip.error()));

  const zip_int64_t count = zip_get_num_entries(zip->get(), 0);
  if (static_cast<std::uint64_t>(count) > options.limits.max_entries)
    return failure(UnpackError::Kind::too_many_entries, {});
  // What the central directory announces, before anything is written.
  std::uint64_t announced = 0;
  for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
    zip_stat_t stat;
    if (zip_stat_index(zip->get(), index, 0, &stat) != 0)
      return failure(UnpackError::Kind::entry, zip_strerror(zip->get()));
    if (!(stat.valid & ZIP_STAT_SIZE)) continue;
    if (stat.size > options.limits.max_total_size - announced)
      return failure(UnpackError::Kind::too_large, {});
    announced += stat.size;
  }

  FirstFailure failures;
  const std::vector<FileEntry> files = plan_entries(zip->get(), archive, folder, options, failures);
  std::atomic<std::size_t> next = 0;
  std::atomic<std::uint64_t> budget = options.limits.max_total_size;
  FileCount written(options, files.size());
  {
    // Files are independent: they are shared out among threads. Without a second handle or
    // thread, this one writes them all.
    const std::size_t workers = std::min<std::size_t>(
        {std::max(1u, std::thread::hardware_concurrency()), kMaxWorkers, files.size()});
    std::vector<std::jthread> helpers;
    for (std::size_t i = 1; i < workers; ++i) {
      auto handle = open_archive(archive, flags);
      if (!handle) break;
      try {
        helpers.emplace_back([&, handle = std::move(*handle)] {
          write_files(handle.get(), folder, files, options, next, budget, written, failures);
        });
      } catch (const std::system_error&) {
        break;
      }
    }
    write_files(zip->get(), folder, files, options, next, budget, written, failures);
  }
  auto result = std::move(failures).result();
  // A stopped unpack is thrown away: nothing of it needs to reach the disk.
  if (result && options.stop.stop_requested()) return failure(UnpackError::Kind::stopped, {});
  if (result && options.flush_files) {
    if (auto flushed = flush_file_system(folder); !flushed)
      return io_failure(flushed.error(), folder);
  }
  return result;
}

}  // namespace vantorix::platform
