#include "lib/lifecycle.hpp"

#include "lib/app_identity.hpp"
#include "settings/settings_store.hpp"
#include "sidecar/supervisor.hpp"

namespace vantorix::app {

std::filesystem::path app_settings_folder() {
  return settings_folder(kIdentifier);
}

CompanionHost app_companion(platform::AppHandle& app) {
  return {app.states().get<SidecarState>(),
          app.events(),
          app.executable_folder(),
          app.resource_folder(),
          {.program = std::string(kCompanionName), .product_folder = std::string(kProductName)}};
}

void start_up(platform::AppHandle& app) {
  const AppSettings settings = load_settings(app_settings_folder());
  app.states().manage(std::make_shared<SettingsState>(settings));
  CompanionHost companion = app_companion(app);
  if (auto started = start_companion(companion, settings); !started) {
    // No event tells the page: it learns from companion_running that no companion runs,
    // and the user can start it again from there.
    companion.state->set_last_error(std::move(started.error()));
  }
}

void on_run_event(platform::AppHandle& app, platform::RunEvent event) {
  switch (event) {
    case platform::RunEvent::ExitRequested:
    case platform::RunEvent::Exit:
      stop_companion(app_companion(app));
      break;
  }
}

}  // namespace vantorix::app
