// Page-side facilities of the platform, each offered to the page by a plugin. Whether the
// page may call one is decided by the permission table, not here.
#pragma once

#include "webshell/application.hpp"

namespace vantorix::platform {

// The launcher of programs shipped beside the shell. It serves the native side only: the
// page is offered nothing of it, so it can start, stop or talk to no program.
Plugin launcher_plugin();
// dialog.open: one folder, through the system's folder picker.
Plugin dialog_plugin();
// opener.open_url: an http or https address in the user's browser.
Plugin opener_plugin();
// notification.*: desktop notifications; where none can be shown, nothing happens.
Plugin notification_plugin();
// process.restart: the exit path runs, then the shell starts again.
Plugin process_plugin();

}  // namespace vantorix::platform
