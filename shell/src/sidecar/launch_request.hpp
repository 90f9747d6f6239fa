// How the companion is launched: where its executable is and what environment it gets.
#pragma once

#include "process/launcher.hpp"
#include "settings/app_settings.hpp"
#include "sidecar/companion_host.hpp"

namespace vantorix {

inline constexpr std::string_view kCompanionNotFound = "no se encuentra el companion: ";

// The companion's launch: the host's program (`vtx-companion`) in the shell's executable
// folder (its parent when that folder is named "deps"), with VTX_PUBLIC_DIR (the first of public/ and
// resources/public/ under the resource folder that holds a regular file panel.html),
// VTX_LINK_DIR and VTX_CONFIG_PATH (under Lua/<product folder> of the game's user folder, when
// known), in that order. Paths are joined as they are; nothing is created or tested but
// panel.html. Fails with kCompanionNotFound + the reason when the executable folder is
// unknown.
Result<platform::LaunchRequest> companion_launch_request(const CompanionHost& host,
                                                         const AppSettings& settings);

}  // namespace vantorix
