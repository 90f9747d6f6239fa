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

// Linux: the file that marks an application folder as an installed copy of the shell
// (packaging/linux/instalar.sh writes it; each update carries it into the new folder). Only
// such a folder is replaced by an update: a package unpacked among the player's own files,
// say in ~/Downloads, must never have that folder exchanged whole.
inline constexpr std::string_view kInstallationMarker = ".vantorix-instalacion";

// `package` has already passed its signature check. On Linux it is a ZIP archive of the
// application folder (the folder of `executable`), which is unpacked beside it and
// swapped in, so that the folder always holds one whole version; a folder without the
// installation marker is refused before anything is written. On Windows it is an
// installer, started in its update mode ("/UPDATE"), which needs the shell gone.
Result<AfterInstall> install_update(std::string_view package,
                                    const std::filesystem::path& executable,
                                    std::string_view version);

}  // namespace vantorix::selfupdate
