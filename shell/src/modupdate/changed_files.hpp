// Bringing an installed copy of the mod up to date with only the archive entries that differ
// from it, fetched out of the published archive with range requests, when the manifest names
// a file index. Everything it installs is checked against the index, which the manifest
// vouches for by its digest.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "modupdate/install.hpp"
#include "modupdate/manifest.hpp"
#include "modupdate/mod_update_config.hpp"
#include "system/work_progress.hpp"

namespace vantorix::modupdate {

// Why the changed entries alone could not install the new version.
struct ChangedFilesFailure {
  std::string text;
  // The whole archive should be installed instead: nothing was changed on the disk, and the
  // text (in English) is for no one. Otherwise the text is the installation's own answer
  // (a failed swap, or "instalacion cancelada").
  bool fall_back = true;
};

// Fetches and checks the index; under the mods folder's lock, hashes the installed copy's
// files and diffs them against it (a file changed or damaged on the disk counts as changed);
// fetches the archive's end and central directory, then the changed entries' bytes (merged
// ranges, resumed on a cut); unpacks them with the unpacker's checks and limits, checks each
// against the index, adds the unchanged files from the installed copy and checks that the
// staged copy is exactly the index's before the same swap as a whole archive's. Falls back
// whenever any of it cannot be done: no copy installed, an index or a directory that does not
// hold, a server that does not answer ranges as asked, a size or digest that differs, or more
// than 60% of the archive to fetch. Reports its download as changes_only.
std::expected<void, ChangedFilesFailure> install_changed_files(
    const std::filesystem::path& mods_dir, const ModUpdateConfig& config,
    const ModManifest& manifest, const platform::WorkControl& control);

}  // namespace vantorix::modupdate
