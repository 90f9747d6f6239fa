#include "modupdate/extract.hpp"

#include <zip.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modupdate/central_directory.hpp"
#include "platform/file_ops.hpp"
#include "platform/path_text.hpp"

namespace vantorix::modupdate {
namespace {

constexpr std::string_view kSuspiciousPath = "el archivo contiene una ruta sospechosa";
constexpr std::size_t kCopyBufferSize = 1 << 20;

struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
  void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};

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

// Where the entry goes: the name read as a Windows path, below the staging folder.
// Nothing when it could reach outside (absolute, network or device path, drive, "."
// first, ".." anywhere) or holds a NUL.
std::optional<std::filesystem::path> output_path(const std::filesystem::path& staging,
                                                 std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  if (!name.empty() && is_separator(name.front())) return std::nullopt;
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
    return std::nullopt;
  std::filesystem::path output = staging;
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
    output += std::filesystem::path::preferred_separator;
    output += platform::path_from_text(component);
    first = false;
  }
  return output;
}

Status copy_entry(zip_file_t* entry, const std::filesystem::path& output,
                  std::vector<char>& buffer) {
  if (auto parent = platform::create_folders(output.parent_path()); !parent) return parent;
  auto file = platform::OutputFile::create(output);
  if (!file) return fail(file.error());
  for (;;) {
    const zip_int64_t n = zip_fread(entry, buffer.data(), buffer.size());
    if (n < 0) return fail(zip_file_strerror(entry));  // the CRC-32 is checked at the end
    if (n == 0) return file->close();
    if (auto written = file->write({buffer.data(), static_cast<std::size_t>(n)}); !written)
      return written;
  }
}

}  // namespace

Status extract_package(std::string_view archive, const std::filesystem::path& staging) {
  // The reader would take an empty buffer for an empty archive.
  if (archive.empty()) return fail("zip ilegible: " + reader_text(ZIP_ER_NOZIP));

  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
  std::unique_ptr<zip_t, ArchiveCloser> zip(
      source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr);
  if (!zip) {
    if (source) zip_source_free(source);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return fail("zip ilegible: " + text);
  }
  zip_error_fini(&error);

  const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  std::vector<bool> nul_in_name = names_with_nul(archive);
  if (nul_in_name.size() != static_cast<std::uint64_t>(count)) nul_in_name.assign(count, false);
  std::vector<char> buffer(kCopyBufferSize);

  for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
    zip_stat_t stat;
    if (zip_stat_index(zip.get(), index, 0, &stat) != 0) return fail(zip_strerror(zip.get()));
    // The reader could also decompress other methods; only these two are accepted.
    if ((stat.valid & ZIP_STAT_COMP_METHOD) && stat.comp_method != ZIP_CM_STORE &&
        stat.comp_method != ZIP_CM_DEFLATE)
      return fail(reader_text(ZIP_ER_COMPNOTSUPP));
    const std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen_index(zip.get(), index, 0));
    if (!entry) return fail(zip_strerror(zip.get()));

    const char* decoded = zip_get_name(zip.get(), index, 0);
    if (!decoded) return fail(zip_strerror(zip.get()));
    const std::string_view name = decoded;
    const auto output = nul_in_name[index] ? std::nullopt : output_path(staging, name);
    if (!output) return fail(std::string(kSuspiciousPath));
    const bool folder = !name.empty() && is_separator(name.back());
    const Status written =
        folder ? platform::create_folders(*output) : copy_entry(entry.get(), *output, buffer);
    if (!written) return written;
  }
  return {};
}

}  // namespace vantorix::modupdate
