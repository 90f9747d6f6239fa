/*
 * Reads the version line out of the installed mod's descriptor and decides whether another version
 * is newer. Versions stay text until they are compared; then both are split into lists of numbers
 * and the first difference from the left decides.
 */
#include "modupdate/installed_version.hpp"

#include <charconv>

#include "system/file_io.hpp"
#include "system/path_text.hpp"
#include "system/utf8.hpp"

namespace vantorix::modupdate {
namespace {

constexpr std::string_view kVersionKey = "modversion=";

// The number made of the piece's leading ASCII digits; 0 when there are none or they
// do not fit in 64 bits.
std::uint64_t piece_number(std::string_view piece) {
  std::uint64_t value = 0;
  // No sign or leading space is accepted, so "-7" and " 7" count as 0, while "12b" gives 12.
  const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  return error == std::errc() ? value : 0;
}

// "1.4-rc2" gives 1, 4, 0, since "rc2" has no leading digit. The list is never empty: an empty
// version gives a single 0.
std::vector<std::uint64_t> version_numbers(std::string_view version) {
  std::vector<std::uint64_t> numbers;
  for (;;) {
    const std::size_t end = version.find_first_of(".-");
    numbers.push_back(piece_number(version.substr(0, end)));
    if (end == std::string_view::npos) return numbers;
    version.remove_prefix(end + 1);
  }
}

}  // namespace

std::filesystem::path descriptor_path(const std::filesystem::path& mods_dir,
                                      std::string_view mod_folder) {
  return mods_dir / platform::path_from_text(mod_folder) / "42" / "mod.info";
}

std::optional<std::string> read_installed_version(const std::filesystem::path& mods_dir,
                                                  std::string_view mod_folder) {
  const auto text = platform::read_file(descriptor_path(mods_dir, mod_folder));
  if (!text || !platform::is_valid_utf8(*text)) return std::nullopt;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // A last line without a line feed is still examined; the rest then becomes empty, which ends
    // the loop.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = platform::trim_white_space(line);
    if (line.starts_with(kVersionKey))
      return std::string(platform::trim_white_space(line.substr(kVersionKey.size())));
  }
  return std::nullopt;
}

bool is_newer_version(std::string_view available, std::string_view installed) {
  const auto ours = version_numbers(installed);
  const auto theirs = version_numbers(available);
  // The shorter list is filled up with zeros: "1.2" and "1.2.0" are equal, and "1.10" is newer
  // than "1.9" because 10 is compared with 9 as a number.
  for (std::size_t i = 0; i < std::max(ours.size(), theirs.size()); ++i) {
    const std::uint64_t a = i < theirs.size() ? theirs[i] : 0;
    const std::uint64_t b = i < ours.size() ? ours[i] : 0;
    if (a != b) return a > b;
  }
  // Equal versions are not newer.
  return false;
}

}  // namespace vantorix::modupdate
