// The installed shell in the self-updater's tests, and the packages that update it, each as
// this system installs them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "selfupdate/self_update_install.hpp"
#include "support/scoped_env.hpp"

namespace vantorix::testing {

// Version 0.3.0 of the shell, installed below `folder`. On Linux an application folder whose
// shell and companion are scripts that print their version, replaced whole by a ZIP package.
// On Windows the package is an installer (the fake installer built beside the tests, with the
// version appended) that the updater saves in the temporary folder, here the installation's
// own, and starts; the installer does the rest, so a saved installer is an installed version.
class TestInstallation {
 public:
  explicit TestInstallation(const std::filesystem::path& folder);

  const std::filesystem::path& executable() const { return executable_; }
  // The package of `version`; its bytes hold "shell <version>" as they are, for a test to change.
  std::string package(const std::string& version) const;
  // "0.3.0" until a package has been installed, then its version.
  std::string installed_version() const;
  // What the updater asks of the shell after a successful installation.
  static selfupdate::AfterInstall after_install();

 private:
  std::filesystem::path folder_;
  std::filesystem::path executable_;
  std::optional<ScopedEnv> own_temporary_folder_;
};

}  // namespace vantorix::testing
