#include "modupdate/changed_files.hpp"

#include <algorithm>
#include <map>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "formats/zip_central_directory.hpp"
#include "formats/zip_entry_path.hpp"
#include "formats/zip_unpack.hpp"
#include "modupdate/digest.hpp"
#include "modupdate/download.hpp"
#include "modupdate/file_index.hpp"
#include "net/http_client.hpp"
#include "system/file_copy.hpp"
#include "system/case_fold.hpp"
#include "system/file_ops.hpp"
#include "system/is_link.hpp"
#include "system/path_text.hpp"

namespace vantorix::modupdate {
namespace {

namespace fs = std::filesystem;
using platform::ZipDirectoryEntry;

// A file index lists some 100 bytes a file.
constexpr std::uint64_t kIndexMaxSize = 8 << 20;
// The unpacker's own bound on what an archive unpacks to.
constexpr std::uint64_t kUnpackedMaxSize = std::uint64_t{4} << 30;
// The end record with the longest comment that a ZIP archive can carry.
constexpr std::uint64_t kTailSize = 22 + 0xFFFF;
constexpr std::uint64_t kDirectoryMaxSize = 16 << 20;
// Past this share of the archive the whole of it costs hardly more, in one request.
constexpr std::uint64_t kMostToFetchPercent = 60;
// Entries closer than this are fetched in one request, the bytes between them too.
constexpr std::uint64_t kMergeGap = 64 * 1024;
// What may lie around an entry's data: its local header (30 bytes, the name, an extra field
// of at most 65,535 bytes) and a data descriptor (at most 24 bytes).
constexpr std::uint64_t kLocalHeaderSize = 30;
constexpr std::uint64_t kMostAroundData = kLocalHeaderSize + 0xFFFF + 24;
constexpr std::uint16_t kEncryptedFlag = 1;
constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;

std::unexpected<ChangedFilesFailure> fall_back(std::string text) {
  return std::unexpected(ChangedFilesFailure{std::move(text), true});
}

// The relative path's components joined by "/", as the index writes paths.
std::string index_form(const fs::path& relative) {
  std::string text;
  for (const auto& component : relative) {
    if (!text.empty()) text += '/';
    text += platform::path_to_text(component);
  }
  return text;
}

// The regular files below `folder` by their path in index form. A link is never followed,
// nor counted: a file reached through one is not the installed copy's own.
std::map<std::string, fs::path> regular_files(const fs::path& folder) {
  std::map<std::string, fs::path> files;
  std::error_code error;
  fs::recursive_directory_iterator it(folder, error), end;
  for (; !error && it != end; it.increment(error)) {
    if (platform::is_link(it->path()) || it->is_symlink(error)) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file(error))
      files.emplace(index_form(it->path().lexically_relative(folder)), it->path());
  }
  return files;
}

// The new version's files as the index names them, and where each lies in the installed copy.
struct ModFile {
  const IndexedFile* indexed;
  std::string relative;  // below the mod folder, in index form
};

// The index's files that make up the mod folder: with a top-level folder of the mod's name,
// those in it (the archive's other entries are never installed); else all of them.
Result<std::vector<ModFile>> mod_files(const std::vector<IndexedFile>& index,
                                       const std::string& folder_name) {
  const std::string prefix = folder_name + "/";
  const bool in_folder = std::ranges::any_of(
      index, [&](const IndexedFile& file) { return file.path.starts_with(prefix); });
  std::vector<ModFile> files;
  for (const IndexedFile& file : index) {
    const std::string first = file.path.substr(0, file.path.find('/'));
    // A folder of the mod's name in another case is one on some systems only.
    if (first != folder_name && platform::fold_case(first) == platform::fold_case(folder_name))
      return fail("the index names the mod folder as " + first);
    if (!in_folder) {
      files.push_back({&file, file.path});
    } else if (file.path.starts_with(prefix)) {
      files.push_back({&file, file.path.substr(prefix.size())});
    }
  }
  if (files.empty()) return fail("the index lists no file of the mod");
  return files;
}

// A part of the archive, as its answer to a range request.
class ArchiveParts {
 public:
  ArchiveParts(const ModUpdateConfig& config, const ModManifest& manifest,
               const platform::WorkControl& control)
      : config_(config), url_(manifest.url), control_(control) {}

  // The archive's last bytes; learns its size and version.
  Result<platform::HttpResponse> tail() {
    auto answer = get({.last = kTailSize}, kTailSize, {});
    if (answer) {
      size_ = answer->range->document_size;
      validator_ = answer->validator;
    }
    return answer;
  }

  // Bytes `first` to `last` of the version that tail() found.
  Result<platform::HttpResponse> part(std::uint64_t first, std::uint64_t last,
                                      std::function<void(const platform::HttpProgress&)> progress = {}) {
    return get({.first = first, .last = last, .if_range = validator_}, last - first + 1,
               std::move(progress));
  }

  std::uint64_t size() const { return size_; }

 private:
  Result<platform::HttpResponse> get(platform::RangeRequest range, std::uint64_t most,
                                     std::function<void(const platform::HttpProgress&)> progress) {
    auto options = config_.http;
    options.connections = connections_;
    options.max_body_size = most;
    options.resume_waits = config_.archive_resume_waits;
    options.range = std::move(range);
    auto answer = platform::http_get(url_, options, {.progress = std::move(progress), .stop = control_.stop});
    if (!answer) return fail(answer.error().description);
    return std::move(*answer);
  }

  const ModUpdateConfig& config_;
  const std::string& url_;
  const platform::WorkControl& control_;
  // One connection for the many requests of one update.
  const std::shared_ptr<platform::HttpConnections> connections_ =
      std::make_shared<platform::HttpConnections>();
  std::uint64_t size_ = 0;
  std::string validator_;
};

// One entry to fetch: its record and its bytes' place in the archive, [first, end).
struct Piece {
  const ZipDirectoryEntry* entry;
  std::uint64_t first, end;
};

// A span of the archive fetched in one request, [first, end), and its bytes.
struct Span {
  std::uint64_t first, end;
  std::string bytes;
};

// Where each wanted entry's bytes lie: from its local header to the next entry's, or to the
// directory. The directory is hostile: an entry it does not hold, two entries at one place,
// or bytes that cannot be its local header and data refuse the whole.
Result<std::vector<Piece>> find_pieces(const std::vector<ZipDirectoryEntry>& entries,
                                       std::uint64_t directory_offset,
                                       const std::vector<const IndexedFile*>& wanted) {
  std::unordered_map<std::string_view, const ZipDirectoryEntry*> by_name;
  std::vector<std::uint64_t> starts;
  for (const ZipDirectoryEntry& entry : entries) {
    if (!by_name.emplace(entry.name, &entry).second) return fail("the directory names an entry twice");
    starts.push_back(entry.local_offset);
  }
  std::ranges::sort(starts);
  if (std::ranges::adjacent_find(starts) != starts.end())
    return fail("two entries of the directory begin at one place");
  std::vector<Piece> pieces;
  for (const IndexedFile* file : wanted) {
    const auto found = by_name.find(file->path);
    if (found == by_name.end()) return fail("the directory does not hold " + file->path);
    const ZipDirectoryEntry& entry = *found->second;
    if ((entry.flags & kEncryptedFlag) || (entry.method != kStored && entry.method != kDeflated) ||
        entry.name_has_nul || entry.size != file->size)
      return fail("the directory's entry does not match the index: " + file->path);
    const auto next = std::ranges::upper_bound(starts, entry.local_offset);
    const std::uint64_t end = next == starts.end() ? directory_offset : *next;
    const std::uint64_t least = kLocalHeaderSize + entry.name.size() + entry.compressed_size;
    if (end > directory_offset || end - entry.local_offset < least ||
        end - entry.local_offset > least + kMostAroundData)
      return fail("the entry's bytes cannot lie where the directory says: " + file->path);
    pieces.push_back({&entry, entry.local_offset, end});
  }
  std::ranges::sort(pieces, {}, &Piece::first);
  return pieces;
}

// The pieces' bytes, fetched in as few requests as neighbouring pieces allow, as an archive
// of those entries alone.
Result<std::string> fetch_pieces(ArchiveParts& archive, const std::vector<Piece>& pieces,
                                 const platform::WorkControl& control) {
  std::vector<Span> spans;
  for (const Piece& piece : pieces) {
    if (!spans.empty() && piece.first - spans.back().end <= kMergeGap) {
      spans.back().end = std::max(spans.back().end, piece.end);
    } else {
      spans.push_back({piece.first, piece.end, {}});
    }
  }
  std::uint64_t total = 0;
  for (const Span& span : spans) total += span.end - span.first;
  if (total * 100 > archive.size() * kMostToFetchPercent)
    return fail("more than " + std::to_string(kMostToFetchPercent) + "% of the archive changed");

  std::uint64_t done = 0;
  const auto report = [&](const platform::HttpProgress& progress) {
    control.report({.phase = platform::WorkPhase::download,
                    .done = done + progress.received,
                    .total = total,
                    .retry = progress.retry,
                    .retries = progress.retries,
                    .changes_only = true});
  };
  report({});
  std::function<void(const platform::HttpProgress&)> progress;
  if (control.progress) progress = report;
  for (Span& span : spans) {
    auto answer = archive.part(span.first, span.end - 1, progress);
    if (!answer) return fail(answer.error());
    span.bytes = std::move(answer->body);
    done += span.bytes.size();
  }

  std::vector<std::pair<std::string_view, std::string_view>> entries;
  auto span = spans.begin();
  for (const Piece& piece : pieces) {
    while (span->end < piece.end) ++span;
    entries.emplace_back(piece.entry->record,
                         std::string_view(span->bytes).substr(piece.first - span->first,
                                                               piece.end - piece.first));
  }
  return platform::assemble_zip(entries);
}

// The changed entries of the archive, as an archive of their own.
Result<std::string> fetch_changed_entries(const ModUpdateConfig& config, const ModManifest& manifest,
                                          const std::vector<const IndexedFile*>& wanted,
                                          const platform::WorkControl& control) {
  ArchiveParts archive(config, manifest, control);
  control.report({.phase = platform::WorkPhase::download, .changes_only = true});
  const auto tail = archive.tail();
  if (!tail) return fail(tail.error());
  if (archive.size() > kArchiveMaxSize) return fail("the archive is larger than an archive may be");
  const auto place = platform::find_zip_directory(tail->body, archive.size());
  if (!place || place->size == 0 || place->size > kDirectoryMaxSize ||
      place->entries > kIndexMaxFiles)
    return fail("the archive's end holds no usable directory");
  // The directory ends within the last bytes: only what comes before them is fetched.
  const std::uint64_t tail_first = tail->range->first;
  std::string directory;
  if (place->offset < tail_first) {
    auto answer = archive.part(place->offset, tail_first - 1);
    if (!answer) return fail(answer.error());
    directory = std::move(answer->body);
  }
  const std::uint64_t in_tail = std::max(place->offset, tail_first) - tail_first;
  directory += std::string_view(tail->body).substr(in_tail, place->offset + place->size - tail_first - in_tail);
  const auto entries = platform::read_zip_directory(directory, place->entries);
  if (!entries) return fail("the archive's directory cannot be read");
  const auto pieces = find_pieces(*entries, place->offset, wanted);
  if (!pieces) return fail(pieces.error());
  return fetch_pieces(archive, *pieces, control);
}

// Whether the staged copy below `staging` is exactly the index's files (with their sizes),
// the fetched ones also with their digests.
Status check_staged(const fs::path& staging, const std::vector<ModFile>& files,
                    const std::vector<const IndexedFile*>& fetched, const platform::WorkControl& control) {
  std::unordered_map<std::string_view, const IndexedFile*> expected;
  for (const ModFile& file : files) expected.emplace(file.indexed->path, file.indexed);
  const auto staged = regular_files(staging);
  if (staged.size() != expected.size()) return fail("the staged copy holds other files than the index");
  for (const auto& [path, file] : staged) {
    const auto found = expected.find(path);
    std::error_code error;
    if (found == expected.end() || fs::file_size(file, error) != found->second->size || error)
      return fail("the staged copy holds other files than the index: " + path);
  }
  for (const IndexedFile* file : fetched) {
    const auto digest = file_sha256(staged.at(file->path), control.stop);
    if (!digest || *digest != file->sha256) return fail("a fetched file does not match the index: " + file->path);
  }
  return {};
}

// Fills the staging folder: the changed files fetched and unpacked, the others taken over from
// the installed copy.
Status stage_changed_files(const fs::path& staging, const fs::path& mod_folder,
                           const std::vector<ModFile>& files, const ModUpdateConfig& config,
                           const ModManifest& manifest, const platform::WorkControl& control) {
  control.report({.phase = platform::WorkPhase::verify});
  const auto installed = regular_files(mod_folder);
  std::vector<const IndexedFile*> fetched;
  std::vector<std::pair<fs::path, const IndexedFile*>> kept;
  for (const ModFile& file : files) {
    if (control.stop_requested()) return fail("stopped");
    const auto found = installed.find(file.relative);
    std::error_code error;
    const bool same = found != installed.end() &&
                      fs::file_size(found->second, error) == file.indexed->size && !error &&
                      file_sha256(found->second, control.stop) == file.indexed->sha256;
    if (same) {
      kept.emplace_back(found->second, file.indexed);
    } else {
      fetched.push_back(file.indexed);
    }
  }

  // Most of the mod changed: the whole archive costs hardly more and takes no range request.
  std::uint64_t all = 0, changed = 0;
  for (const ModFile& file : files) all += file.indexed->size;
  for (const IndexedFile* file : fetched) changed += file->size;
  if (changed * 100 > all * kMostToFetchPercent)
    return fail("more than " + std::to_string(kMostToFetchPercent) + "% of the mod changed");

  if (!fetched.empty()) {
    const auto archive = fetch_changed_entries(config, manifest, fetched, control);
    if (!archive) return fail(archive.error());
    control.report({.phase = platform::WorkPhase::unpack});
    // The unpacker's name policy, limits and CRC checks, and its agreement of local headers
    // with the directory: a lying entry fails here.
    const auto unpacked = platform::unpack_zip(
        *archive, staging, {.flush_files = true, .check_consistency = true, .stop = control.stop});
    if (!unpacked) return fail("the fetched entries do not unpack: " + unpacked.error().text);
  }
  for (const auto& [from, file] : kept) {
    if (control.stop_requested()) return fail("stopped");
    const auto to = platform::entry_output_path(staging, file->path);
    if (auto created = platform::create_folders(to->parent_path()); !created) return created;
    if (auto linked = platform::link_or_copy_file(from, *to); !linked) return linked;
  }
  if (auto checked = check_staged(staging, files, fetched, control); !checked) return checked;
  // The copies of unchanged files, where no link could be made, reach the disk before the swap.
  return platform::flush_file_system(staging);
}

}  // namespace

std::expected<void, ChangedFilesFailure> install_changed_files(
    const fs::path& mods_dir, const ModUpdateConfig& config, const ModManifest& manifest,
    const platform::WorkControl& control) {
  const fs::path mod_folder = mods_dir / config.mod_folder;
  if (manifest.index_url.empty() || !platform::is_folder(mod_folder) || platform::is_link(mod_folder))
    return fall_back("no index, or no copy installed");

  auto options = config.http;
  options.max_body_size = kIndexMaxSize;
  options.resume_waits = config.archive_resume_waits;
  const auto document = platform::http_get(manifest.index_url, options, {.stop = control.stop});
  if (!document && document.error().stage == platform::HttpStage::stopped)
    return std::unexpected(ChangedFilesFailure{std::string(kInstallCancelled), false});
  if (!document || document->status < 200 || document->status > 299)
    return fall_back("the index cannot be fetched");
  if (!digest_matches(manifest.index_sha256, sha256_hex(document->body)))
    return fall_back("the index is not the one the manifest names");
  const auto index = parse_file_index(document->body, kUnpackedMaxSize);
  if (!index) return fall_back("the index cannot be read: " + index.error());
  const auto files = mod_files(*index, config.mod_folder);
  if (!files) return fall_back(files.error());

  const auto stage = [&](const fs::path& staging, const fs::path& installed) {
    return stage_changed_files(staging, installed, *files, config, manifest, control);
  };
  auto installed = install_staged(mods_dir, config.mod_folder, stage, platform::rename_folder, control);
  if (installed) return {};
  // A stop, or a failure of the swap itself, is the installation's answer: the whole archive
  // would meet the same.
  const bool fall = installed.error().while_staging && !control.stop_requested();
  return std::unexpected(ChangedFilesFailure{std::move(installed.error().text), fall});
}

}  // namespace vantorix::modupdate
