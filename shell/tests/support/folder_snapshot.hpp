// What a folder holds, for tests that check that a failed or stopped piece of work left it
// as it was.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace vantorix::testing {

// Every file and folder below `folder`, by its relative path, with each file's size and a
// hash of its bytes ("/" for a folder): two snapshots differ when the folders differ, and a
// failure message stays short however large the files.
std::map<std::string, std::string> folder_snapshot(const std::filesystem::path& folder);

}  // namespace vantorix::testing
