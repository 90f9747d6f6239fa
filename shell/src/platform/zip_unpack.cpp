#include "platform/zip_unpack.hpp"

#include <zip.h>

#include <memory>
#include <optional>
#include <vector>

#include "platform/file_ops.hpp"
#include "platform/path_text.hpp"
#include "platform/zip_central_directory.hpp"

namespace vantorix::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kCopyBufferSize = 1 << 20;

// Unix file types in the high half of the external attributes (not <sys/stat.h>, which
// Windows lacks).
constexpr unsigned kTypeMask = 0170000;
constexpr unsigned kFolderType = 0040000;
constexpr unsigned kLinkType = 0120000;
constexpr unsigned kOwnerExecute = 0100;

struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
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

bool is_separator(char c) {
  return c == '/' || c == '\\';
}

// Where the entry goes, by the policy in the header; nothing when the name is refused.
std::optional<fs::path> output_path(const fs::path& folder, std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  if (!name.empty() && is_separator(name.front())) return std::nullopt;
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
    return std::nullopt;
  fs::path output = folder;
  bool first = true;
  while (!name.empty()) {
    std::size_t end = 0;
    while (end < name.size() && !is_separator(name[end])) ++end;
    const std::string_view component = name.substr(0, end);
    name.remove_prefix(end == name.size() ? end : end + 1);
    if (component.empty()) continue;
    if (component == "..") return std::nullopt;
    if (component == ".") {
      if (first) return std::nullopt;
      continue;
    }
    // Appended as text: joining would let a later "C:x" replace the whole path on Windows.
    output += fs::path::preferred_separator;
    output += path_from_text(component);
    first = false;
  }
  return output;
}

// The Unix mode in the entry's external attributes; 0 when another system made the entry.
unsigned unix_mode(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return 0;
  return system == ZIP_OPSYS_UNIX ? attributes >> 16 : 0;
}

UnpackResult copy_entry(zip_file_t* entry, const fs::path& output, const OutputOptions& options,
                        std::vector<char>& buffer) {
  if (auto parent = create_folders(output.parent_path()); !parent)
    return io_failure(parent.error(), output.parent_path());
  auto file = OutputFile::create(output, options);
  if (!file) return io_failure(file.error(), output);
  for (;;) {
    const zip_int64_t n = zip_fread(entry, buffer.data(), buffer.size());
    // The reader checks the CRC-32 when the last bytes are read.
    if (n < 0) return io_failure(zip_file_strerror(entry), output);
    if (n == 0) break;
    if (auto written = file->write({buffer.data(), static_cast<std::size_t>(n)}); !written)
      return io_failure(written.error(), output);
  }
  if (auto closed = file->close(); !closed) return io_failure(closed.error(), output);
  return {};
}

}  // namespace

UnpackResult unpack_zip(std::string_view archive, const fs::path& folder,
                        const UnpackOptions& options) {
  // The reader would take an empty buffer for an empty archive.
  if (archive.empty()) return failure(UnpackError::Kind::unreadable, reader_text(ZIP_ER_NOZIP));

  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
  const int flags = ZIP_RDONLY | (options.check_consistency ? ZIP_CHECKCONS : 0);
  std::unique_ptr<zip_t, ArchiveCloser> zip(source ? zip_open_from_source(source, flags, &error)
                                                   : nullptr);
  if (!zip) {
    if (source) zip_source_free(source);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return failure(UnpackError::Kind::unreadable, std::move(text));
  }
  zip_error_fini(&error);

  const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  std::vector<bool> nul_in_name = names_with_nul(archive);
  if (nul_in_name.size() != static_cast<std::uint64_t>(count)) nul_in_name.assign(count, false);
  std::vector<char> buffer(kCopyBufferSize);

  for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
    zip_stat_t stat;
    if (zip_stat_index(zip.get(), index, 0, &stat) != 0)
      return failure(UnpackError::Kind::entry, zip_strerror(zip.get()));
    const std::string entry_name = (stat.valid & ZIP_STAT_NAME) && stat.name ? stat.name : "";
    // The reader could also decompress other methods; only these two are accepted.
    if ((stat.valid & ZIP_STAT_COMP_METHOD) && stat.comp_method != ZIP_CM_STORE &&
        stat.comp_method != ZIP_CM_DEFLATE)
      return failure(UnpackError::Kind::entry, reader_text(ZIP_ER_COMPNOTSUPP), entry_name);
    const std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen_index(zip.get(), index, 0));
    if (!entry) return failure(UnpackError::Kind::entry, zip_strerror(zip.get()), entry_name);

    const char* decoded = zip_get_name(zip.get(), index, 0);
    if (!decoded) return failure(UnpackError::Kind::entry, zip_strerror(zip.get()), entry_name);
    const std::string_view name = decoded;
    const auto output = nul_in_name[index] ? std::nullopt : output_path(folder, name);
    if (!output) return failure(UnpackError::Kind::suspicious_name, {}, std::string(name));

    const unsigned mode = options.unix_modes ? unix_mode(zip.get(), index) : 0;
    if ((mode & kTypeMask) == kLinkType)
      return failure(UnpackError::Kind::link, {}, std::string(name));
    if ((!name.empty() && is_separator(name.back())) || (mode & kTypeMask) == kFolderType) {
      if (auto created = create_folders(*output); !created)
        return io_failure(created.error(), *output);
      continue;
    }
    OutputOptions file_options{.permissions = std::nullopt, .flush = options.flush_files};
    if (options.unix_modes) file_options.permissions = (mode & kOwnerExecute) ? 0755 : 0644;
    if (auto copied = copy_entry(entry.get(), *output, file_options, buffer); !copied)
      return copied;
  }
  return {};
}

}  // namespace vantorix::platform
