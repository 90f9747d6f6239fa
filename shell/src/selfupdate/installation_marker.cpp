/*
 * Reads and writes the marker that ties an application folder to its own path and inode. The check
 * parses the marker into two optional values and compares them with the folder's resolved path and
 * current inode; a failed read or lookup counts as not installed. The writer runs on the staging
 * folder before the rename and produces the same lines that the parser accepts, so the key names
 * and the line format must change on both sides together.
 */
#include "selfupdate/installation_marker.hpp"

#include <sys/stat.h>

#include <optional>
#include <string>
#include <system_error>

#include "system/file_io.hpp"
#include "system/known_folders.hpp"
#include "system/system_error.hpp"

namespace vantorix::selfupdate {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kHeading =
    "Carpeta instalada por instalar.sh; las actualizaciones de Vantorix la reemplazan entera.";
constexpr std::string_view kFolderKey = "carpeta=";
constexpr std::string_view kInodeKey = "inodo=";
// A marker holds one path and one number: anything larger is no marker.
constexpr std::uintmax_t kMaxMarkerBytes = 16 * 1024;

// The folder and the inode that a marker names; neither in a marker of an earlier
// instalar.sh.
struct NamedFolder {
  std::optional<std::string> path;
  std::optional<std::string> inode;
  bool repeated = false;  // a key given twice: no marker of ours
};

// Lines that start with neither key, such as the heading, are skipped. A last line without a line
// break still counts, and a key with nothing after it yields an empty string, not a missing value.
NamedFolder read_named_folder(std::string_view text) {
  NamedFolder named;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    for (auto [key, value] :
         {std::pair{kFolderKey, &named.path}, std::pair{kInodeKey, &named.inode}}) {
      if (!line.starts_with(key)) continue;
      // Must run before the assignment below, which would make every first occurrence look like a
      // repeat.
      named.repeated = named.repeated || value->has_value();
      *value = std::string(line.substr(key.size()));
    }
  }
  return named;
}

// Gives decimal text, so it compares directly with the marker's value.
std::optional<std::string> inode_of(const fs::path& folder) {
  struct stat status {};
  if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return std::nullopt;
  return std::to_string(status.st_ino);
}

// Where instalar.sh installs: vantorix/app in the user's data folder.
std::optional<fs::path> install_script_folder() {
  std::optional<fs::path> data = platform::environment_path("XDG_DATA_HOME");
  if (!data || !data->is_absolute()) {
    const auto home = platform::profile_folder();
    if (!home) return std::nullopt;
    data = *home / ".local" / "share";
  }
  std::error_code error;
  // Fails when the folder does not exist; the empty result then equals no real path.
  fs::path folder = fs::canonical(*data / "vantorix" / "app", error);
  if (error) return std::nullopt;
  return folder;
}

}  // namespace

bool is_installed_copy(const fs::path& folder) {
  const fs::path marker = folder / kInstallationMarker;
  std::error_code error;
  // symlink_status does not follow links, so a marker that is itself a link is refused.
  if (!fs::is_regular_file(fs::symlink_status(marker, error))) return false;
  if (const auto size = fs::file_size(marker, error); error || size > kMaxMarkerBytes) return false;
  const auto text = platform::read_file(marker);
  const fs::path real = fs::canonical(folder, error);
  if (!text || error) return false;

  const NamedFolder named = read_named_folder(*text);
  if (named.repeated) return false;
  if (!named.path && !named.inode) return real == install_script_folder();
  // The inode must be tested for presence first: a missing one would otherwise equal the empty
  // result of a failed inode_of. A marker with one key of the two is thus refused.
  return named.inode && named.path == real.string() && named.inode == inode_of(real);
}

Status mark_installed_copy(const fs::path& staging, const fs::path& destination) {
  std::error_code error;
  // Resolves the parent alone, since the destination itself may not exist yet.
  const fs::path parent = fs::canonical(destination.parent_path(), error);
  if (error)
    return fail("cannot find " + destination.parent_path().string() + ": " +
                platform::error_text(error));
  const std::string path = (parent / destination.filename()).string();
  // A line break would split the path across two marker lines, and the parser would read back a
  // shortened path.
  if (path.find('\n') != std::string::npos)
    return fail("a folder whose path holds a line break cannot be marked: " + path);
  const auto inode = inode_of(staging);
  if (!inode) return fail("cannot read the folder " + staging.string());
  return platform::write_file(staging / kInstallationMarker,
                              std::string(kHeading) + "\n" + std::string(kFolderKey) + path + "\n" +
                                  std::string(kInodeKey) + *inode + "\n",
                              platform::Durability::flushed);
}

}  // namespace vantorix::selfupdate
