// Installs a verified self-update package over the running installation.
#pragma once

#include <filesystem>
#include <string_view>

#include "system/result.hpp"

namespace vantorix::selfupdate {

// What the shell must do after a successful installation.
enum class AfterInstall {
  // The new version is in place; it runs from the next start (the page asks for a restart).
  restart_when_asked,
  // An installer is running and needs the shell gone: leave through the exit path now.
  exit_now,
};

// `package` has already passed its signature check. On Linux it is a ZIP archive of the
// application folder (the folder of `executable`), which is unpacked into a staging folder
// of this run's own beside it and swapped in, so that the folder always holds one whole
// version; the whole installation holds the lock that instalar.sh takes too (".app.lock"
// beside the folder "app"). A folder that its installation marker does not name
// (installation_marker.hpp) is refused before anything is written. On Windows it is an
// installer, started in its update mode for the folder of `executable`
// ("/UPDATE /D=FOLDER"), which needs the shell gone.
Result<AfterInstall> install_update(std::string_view package,
                                    const std::filesystem::path& executable,
                                    std::string_view version);

}  // namespace vantorix::selfupdate
