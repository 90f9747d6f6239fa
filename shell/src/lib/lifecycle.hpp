// The application's start-up hook and run-event handler, and its companion.
#pragma once

#include <filesystem>

#include "webshell/application.hpp"
#include "sidecar/companion_host.hpp"

namespace vantorix::app {

// Where the settings file is: the roaming application data folder of this application.
std::filesystem::path app_settings_folder();

// The companion as the application supervises it: its SidecarState, the page's events and
// the shell's folders.
CompanionHost app_companion(platform::AppHandle& app);

// Loads the settings, registers SettingsState and starts the companion; a failed start
// goes into last_error and start-up goes on.
void start_up(platform::AppHandle& app);

// Ends the companion on the exit request and on the exit event.
void on_run_event(platform::AppHandle& app, platform::RunEvent event);

}  // namespace vantorix::app
