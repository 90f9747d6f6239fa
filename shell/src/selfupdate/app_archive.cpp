/*
 * Hands the archive bytes to the shared ZIP unpacker with fixed options and turns its typed error
 * into one line of text for the updater.
 */
#include "selfupdate/app_archive.hpp"

#include "formats/zip_unpack.hpp"

namespace vantorix::selfupdate {

Status unpack_app_archive(std::string_view zip_bytes, const std::filesystem::path& folder) {
  const auto unpacked = platform::unpack_zip(
      zip_bytes, folder, {.unix_modes = true, .flush_files = true, .check_consistency = true});
  if (unpacked) return {};
  const platform::UnpackError& error = unpacked.error();
  switch (error.kind) {
    case platform::UnpackError::Kind::unreadable:
      return fail("unreadable archive: " + error.text);
    case platform::UnpackError::Kind::suspicious_name:
      return fail("the archive holds a path outside its folder: " + error.entry);
    case platform::UnpackError::Kind::link:
      return fail("the archive holds a link: " + error.entry);
    case platform::UnpackError::Kind::too_large:
      return fail("the archive unpacks to more than its size limit");
    case platform::UnpackError::Kind::too_many_entries:
      return fail("the archive holds more entries than its limit");
    case platform::UnpackError::Kind::stopped:
      return fail("the unpack was stopped");
    case platform::UnpackError::Kind::entry:
      // The entry name is put in front when there is one: entry "bin/app" with text "bad data"
      // gives "bin/app: bad data", without a dangling colon otherwise.
      return fail(error.entry.empty() ? error.text : error.entry + ": " + error.text);
    // Leaves the switch for the return below, which names the path on disk instead of the archive
    // entry.
    case platform::UnpackError::Kind::io:
      break;
  }
  return fail(error.path.string() + ": " + error.text);
}

}  // namespace vantorix::selfupdate
