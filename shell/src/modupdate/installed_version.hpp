// The installed mod's version and how versions compare.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantorix::modupdate {

// The mod's descriptor inside the mods folder: <mod folder>/42/mod.info.
std::filesystem::path descriptor_path(const std::filesystem::path& mods_dir,
                                      std::string_view mod_folder);

// The value of the first line that, trimmed of white space, begins with "modversion="
// (trimmed again; it may be empty). Nothing when the descriptor is missing, unreadable,
// not UTF-8, or has no such line.
std::optional<std::string> read_installed_version(const std::filesystem::path& mods_dir,
                                                  std::string_view mod_folder);

// Compares dotted and dashed versions piece by piece as numbers (leading digits of each
// piece; none, or too many for 64 bits, count as 0; missing pieces count as 0).
bool is_newer_version(std::string_view available, std::string_view installed);

}  // namespace vantorix::modupdate
