// The self-updater's page-side facilities: updater.check, updater.download_and_install (which
// reports "app-update-progress" events) and updater.cancel.
#pragma once

#include "webshell/application.hpp"
#include "selfupdate/self_updater.hpp"

namespace vantorix::app {

// The updater as the build configures it: the release feed on the update server, the
// built-in public key, and this version of the shell.
selfupdate::SelfUpdaterConfig built_in_updater_config();

// Offers the three facilities; the network work runs on the async runtime. When an installer
// has started (Windows), the shell then leaves through its exit path.
platform::Plugin updater_plugin(selfupdate::SelfUpdaterConfig config = built_in_updater_config());

}  // namespace vantorix::app
