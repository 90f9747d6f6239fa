// The self-updater's page-side facilities: updater.check, updater.download_and_install (which
// reports "app-update-progress" events) and updater.cancel.
#pragma once

#include "webshell/application.hpp"
#include "selfupdate/self_updater.hpp"

namespace vantorix::app {

// The updater as the build configures it: the release feed on the update server, the
// built-in public key, and this version of the shell.
selfupdate::SelfUpdaterConfig built_in_updater_config();

// Offers the three facilities: a check runs on the async runtime, an installation on a thread
// of its own, and a cancel reaches an installation from the moment it is asked for. When an
// installer has started (Windows), the shell then leaves through its exit path.
platform::Plugin updater_plugin(selfupdate::SelfUpdaterConfig config = built_in_updater_config());

}  // namespace vantorix::app
