#include "platform/zip_unpack.hpp"

#include <zip.h>

#include <algorithm>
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

char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool same_ascii_letters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_upper(x) == ascii_upper(y);
         });
}

// Whether Windows would open a device or a data stream for the component, or would store it
// under another name (it drops a trailing dot or space).
bool dangerous_on_windows(std::string_view component) {
  if (component.find(':') != std::string_view::npos) return true;
  if (component.back() == '.' || component.back() == ' ') return true;
  // A device name stays one with an extension ("aux.txt") and spaces before it.
  std::string_view base = component.substr(0, component.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  for (const std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
    if (same_ascii_letters(base, device)) return true;
  if (base.size() < 4 || !(same_ascii_letters(base.substr(0, 3), "COM") ||
                           same_ascii_letters(base.substr(0, 3), "LPT")))
    return false;
  const std::string_view number = base.substr(3);
  return (number.size() == 1 && number[0] >= '1' && number[0] <= '9') || number == "\xC2\xB9" ||
         number == "\xC2\xB2" || number == "\xC2\xB3";  // ¹ ² ³ in UTF-8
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
    if (dangerous_on_windows(component)) return std::nullopt;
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

// Copies the entry's bytes into a new file at `output`, taking them from `budget`.
UnpackResult copy_entry(zip_file_t* entry, const fs::path& output, const OutputOptions& options,
                        std::vector<char>& buffer, std::uint64_t& budget) {
  if (auto parent = create_folders(output.parent_path()); !parent)
    return io_failure(parent.error(), output.parent_path());
  auto file = OutputFile::create(output, options);
  if (!file) return io_failure(file.error(), output);
  for (;;) {
    const zip_int64_t n = zip_fread(entry, buffer.data(), buffer.size());
    // The reader checks the CRC-32 when the last bytes are read.
    if (n < 0) return io_failure(zip_file_strerror(entry), output);
    if (n == 0) break;
    // Counted as written, whatever the entry announced.
    if (static_cast<std::uint64_t>(n) > budget) return failure(UnpackError::Kind::too_large, {});
    budget -= static_cast<std::uint64_t>(n);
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
  if (static_cast<std::uint64_t>(count) > options.limits.max_entries)
    return failure(UnpackError::Kind::too_many_entries, {});
  // What the central directory announces, before anything is written.
  std::uint64_t announced = 0;
  for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
    zip_stat_t stat;
    if (zip_stat_index(zip.get(), index, 0, &stat) != 0)
      return failure(UnpackError::Kind::entry, zip_strerror(zip.get()));
    if (!(stat.valid & ZIP_STAT_SIZE)) continue;
    if (stat.size > options.limits.max_total_size - announced)
      return failure(UnpackError::Kind::too_large, {});
    announced += stat.size;
  }

  std::uint64_t budget = options.limits.max_total_size;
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
    if (auto copied = copy_entry(entry.get(), *output, file_options, buffer, budget); !copied)
      return copied;
  }
  return {};
}

}  // namespace vantorix::platform
