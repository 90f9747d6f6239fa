// Linux: the file that marks an application folder as an installed copy of the shell. Only
// such a folder is replaced whole by an update: a package unpacked among the player's own
// files, say in ~/Downloads, must never have that folder exchanged.
//
// The marker names the folder that it marks, by its absolute path (links resolved) and its
// inode, so that a copy of it marks nothing: after `cp -a app/. ~/Juegos/` the marker in
// Juegos names another path and another inode. packaging/linux/instalar.sh writes it in the
// same form, and every update writes it anew into the folder that it puts in place:
//
//   Carpeta instalada por instalar.sh; las actualizaciones de Vantorix la reemplazan entera.
//   carpeta=/home/ana/.local/share/vantorix/app
//   inodo=1311803
#pragma once

#include <filesystem>
#include <string_view>

#include "system/result.hpp"

namespace vantorix::selfupdate {

inline constexpr std::string_view kInstallationMarker = ".vantorix-instalacion";

// Whether `folder` is an installed copy: its marker is a regular file that names `folder`
// by path and inode. A marker of an earlier instalar.sh, which names no folder, counts only
// where instalar.sh installs: `vantorix/app` in the user's data folder ($XDG_DATA_HOME when
// absolute, else ~/.local/share); nothing else could have carried it there.
bool is_installed_copy(const std::filesystem::path& folder);

// Writes the marker into `staging`, naming the folder that `staging` becomes when it is
// renamed to `destination` (a rename keeps the inode).
Status mark_installed_copy(const std::filesystem::path& staging,
                           const std::filesystem::path& destination);

}  // namespace vantorix::selfupdate
