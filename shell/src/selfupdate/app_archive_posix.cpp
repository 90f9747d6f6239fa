/*
 * Unpacks an in-memory ZIP with libzip, one entry after another in archive order. Each name must
 * first pass the component check, then the entry's Unix mode decides whether it is refused as a
 * link, made as a directory or streamed to a file. The first failure ends the run with a message
 * and leaves what was already written in the folder, so the caller has to treat a failed folder as
 * incomplete.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <array>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/system_error.hpp"
#include "platform/unique_fd.hpp"
#include "selfupdate/app_archive.hpp"

namespace vantorix::selfupdate {
namespace {

// Discards instead of closing: the archive is opened read-only, so there is nothing to write back.
struct ZipClose {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileClose {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// The components of an entry name, or nothing when the name could reach outside the
// folder: absolute, a drive, or "." and ".." anywhere. Both slashes separate, as they
// would for the Windows package.
std::optional<std::vector<std::string_view>> safe_components(std::string_view name) {
  // A leading slash of either kind makes the name absolute. The next test refuses "C:x" as well as
  // "C:/x", since both name a drive.
  if (name.empty() || name[0] == '/' || name[0] == '\\') return std::nullopt;
  if (name.size() >= 2 && name[1] == ':') return std::nullopt;
  std::vector<std::string_view> components;
  // Cuts one component per round: "bin\tool//x" gives bin, tool, x, because empty parts are
  // dropped, and "lib/" gives lib. A ".." is refused even where it would stay inside, as in
  // "a/../b".
  while (!name.empty()) {
    const auto end = name.find_first_of("/\\");
    const auto component = name.substr(0, end);
    if (component == "." || component == "..") return std::nullopt;
    if (!component.empty()) components.push_back(component);
    name = end == std::string_view::npos ? std::string_view{} : name.substr(end + 1);
  }
  if (components.empty()) return std::nullopt;
  return components;
}

Status write_entry(zip_file_t* entry, const std::filesystem::path& target, mode_t mode) {
  const platform::UniqueFd fd(
      ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!fd) return fail(target.string() + ": " + platform::last_os_error_text());
  std::array<char, 64 * 1024> buffer;
  while (true) {
    // libzip checks the entry's CRC-32 when the last bytes are read.
    const zip_int64_t size = zip_fread(entry, buffer.data(), buffer.size());
    if (size < 0) return fail(target.string() + ": " + zip_file_strerror(entry));
    if (size == 0) break;
    // write may take fewer bytes than asked, so the loop continues from what was taken; an
    // interrupted call is simply repeated.
    for (zip_int64_t written = 0; written < size;) {
      const auto count =
          ::write(fd.get(), buffer.data() + written, static_cast<size_t>(size - written));
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) return fail(target.string() + ": " + platform::last_os_error_text());
      written += count;
    }
  }
  // The umask must not take the execute bits away from the programs.
  if (::fchmod(fd.get(), mode) != 0 || ::fsync(fd.get()) != 0)
    return fail(target.string() + ": " + platform::last_os_error_text());
  return {};
}

}  // namespace

Status unpack_app_archive(std::string_view zip_bytes, const std::filesystem::path& folder) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 leaves the buffer with the caller: libzip reads straight from zip_bytes, which must stay
  // valid until the archive is discarded.
  zip_source_t* source = zip_source_buffer_create(zip_bytes.data(), zip_bytes.size(), 0, &error);
  std::unique_ptr<zip_t, ZipClose> archive;
  if (source) {
    // A successful open takes over the source, and a failed one leaves it here, so it is freed by
    // hand in that case alone.
    archive.reset(zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error));
    if (!archive) zip_source_free(source);
  }
  if (!archive) {
    std::string text = std::string("unreadable archive: ") + zip_error_strerror(&error);
    zip_error_fini(&error);
    return fail(std::move(text));
  }

  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t index = 0; index < count; ++index) {
    const auto i = static_cast<zip_uint64_t>(index);
    const char* raw_name = zip_get_name(archive.get(), i, ZIP_FL_ENC_RAW);
    if (!raw_name) return fail(std::string("unreadable archive: ") + zip_strerror(archive.get()));
    const std::string_view name(raw_name);
    const auto components = safe_components(name);
    if (!components)
      return fail("the archive holds a path outside its folder: " + std::string(name));

    std::filesystem::path target = folder;
    // Joined from the checked components and never from the raw name, so a backslash in the name
    // also becomes a directory level.
    for (const auto component : *components) target /= component;

    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(archive.get(), i, 0, &system, &attributes);
    // Unix zippers keep st_mode in the upper 16 bits: 0x81ED0000 gives 0100755, a regular file
    // with mode 0755. For other systems the mode is 0, which is neither link nor directory and
    // ends as 0644.
    const mode_t unix_mode = system == ZIP_OPSYS_UNIX ? attributes >> 16 : 0;
    if (S_ISLNK(unix_mode)) return fail("the archive holds a link: " + std::string(name));

    std::error_code code;
    if (name.ends_with('/') || name.ends_with('\\') || S_ISDIR(unix_mode)) {
      std::filesystem::create_directories(target, code);
      if (code) return fail(target.string() + ": " + platform::error_text(code));
      continue;
    }
    // An archive need not list a directory before its files, or at all, so the parents are made
    // here.
    std::filesystem::create_directories(target.parent_path(), code);
    if (code) return fail(target.parent_path().string() + ": " + platform::error_text(code));

    const std::unique_ptr<zip_file_t, ZipFileClose> entry(zip_fopen_index(archive.get(), i, 0));
    if (!entry) return fail(std::string(name) + ": " + zip_strerror(archive.get()));
    // Just the owner's execute bit counts, and the rest is normalised: 0700 becomes 0755, 0600
    // becomes 0644, and set-user-id bits are lost.
    const mode_t mode = (unix_mode & S_IXUSR) ? 0755 : 0644;
    if (auto written = write_entry(entry.get(), target, mode); !written) return written;
  }
  return {};
}

}  // namespace vantorix::selfupdate
