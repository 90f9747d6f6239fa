// The commands of the page: the dispatcher that the application installs.
#pragma once

#include "modupdate/mod_update_config.hpp"
#include "webshell/application.hpp"

namespace vantorix::app {

// Handles get_settings, save_settings, companion_url, companion_running and restart_companion
// on the calling (main) thread, and mod_status and install_mod as tasks on the async runtime;
// names are compared exactly; install_mod reports "mod-install-progress" events, and
// cancel_install (main thread) stops the installations under way, a no-op when none runs. Any
// other name is left to the bridge. Expects SettingsState and SidecarState among the
// application's states.
platform::AppCommandHandler command_dispatcher(modupdate::ModUpdateConfig mod_updates);

}  // namespace vantorix::app
