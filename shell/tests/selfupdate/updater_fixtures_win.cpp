#include "selfupdate/updater_fixtures.hpp"

#include "system/path_text.hpp"
#include "support/temp_dir.hpp"

namespace vantorix::testing {

namespace fs = std::filesystem;

TestInstallation::TestInstallation(const fs::path& folder)
    : folder_(folder / "temp"), executable_(folder / "Vantorix" / "vantorix_app.exe") {
  fs::create_directories(folder_);
  // The updater saves installers where GetTempPath points, which TMP decides first.
  own_temporary_folder_.emplace("TMP", platform::path_to_text(folder_));
}

std::string TestInstallation::package(const std::string& version) const {
  // Bytes after the program's image do not keep it from starting.
  return read_test_file(platform::path_from_text(VTX_FAKE_INSTALLER)) + "\nshell " + version + "\n";
}

std::string TestInstallation::installed_version() const {
  std::string found = "0.3.0";
  for (const auto& entry : fs::directory_iterator(folder_)) {
    const std::string name = platform::path_to_text(entry.path().filename());
    if (!name.starts_with("Vantorix-") || !name.ends_with("-setup.exe")) continue;
    // A second saved installer is as wrong as a missing one: show both.
    const std::string version = name.substr(9, name.size() - 19);
    found = found == "0.3.0" ? version : found + " and " + version;
  }
  return found;
}

selfupdate::AfterInstall TestInstallation::after_install() {
  return selfupdate::AfterInstall::exit_now;
}

}  // namespace vantorix::testing
