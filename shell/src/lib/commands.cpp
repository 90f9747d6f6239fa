#include "lib/commands.hpp"

#include "lib/followed_work.hpp"
#include "lib/lifecycle.hpp"
#include "lib/settings_view.hpp"
#include "modupdate/install.hpp"
#include "modupdate/mod_status.hpp"
#include "webshell/async_runtime.hpp"
#include "settings/settings_store.hpp"
#include "sidecar/supervisor.hpp"

namespace vantorix::app {
namespace {

using nlohmann::json;
using platform::Responder;

void answer(const Responder& responder, const Status& status) {
  if (status) {
    responder.resolve(nullptr);
  } else {
    responder.reject(status.error());
  }
}

// Ends the companion, then at once launches a new one with `settings`. No lock is held.
Status restart(const CompanionHost& companion, const AppSettings& settings) {
  stop_companion(companion);
  return start_companion(companion, settings);
}

void save_settings(platform::AppHandle& app, const json& args, const Responder& responder) {
  // Both arguments are checked before anything changes.
  auto mods_dir = platform::optional_string_arg(args, "save_settings", "modsDir");
  if (!mods_dir) return responder.reject(mods_dir.error());
  auto zomboid_dir = platform::optional_string_arg(args, "save_settings", "zomboidDir");
  if (!zomboid_dir) return responder.reject(zomboid_dir.error());

  auto saved = update_folders(*app.states().get<SettingsState>(), app_settings_folder(),
                              std::move(*mods_dir),
                              std::move(*zomboid_dir));
  if (!saved) return responder.reject(saved.error());
  answer(responder, restart(app_companion(app), *saved));
}

}  // namespace

platform::AppCommandHandler command_dispatcher(modupdate::ModUpdateConfig mod_updates) {
  auto config = std::make_shared<const modupdate::ModUpdateConfig>(std::move(mod_updates));
  auto installs = std::make_shared<FollowedWork>("mod-install-progress");
  return [config, installs](platform::AppHandle& app, std::string_view name, const json& args,
                            Responder responder) {
    if (name == "get_settings") {
      responder.resolve(app.states().get<SettingsState>()->with_lock(
          [](const AppSettings& settings) { return settings_view(settings); }));
    } else if (name == "save_settings") {
      save_settings(app, args, responder);
    } else if (name == "companion_url") {
      auto url = app.states().get<SidecarState>()->panel_url();
      responder.resolve(url ? json(*url) : json(nullptr));
    } else if (name == "companion_running") {
      // Tells a page that starts late a companion that ended, or never started, from one
      // that has not announced its address yet: both have none.
      responder.resolve(app.states().get<SidecarState>()->has_child());
    } else if (name == "restart_companion") {
      answer(responder, restart(app_companion(app), app.states().get<SettingsState>()->copy()));
    } else if (name == "mod_status") {
      platform::spawn([settings = app.states().get<SettingsState>(), config, responder] {
        responder.resolve(modupdate::mod_status_json(modupdate::mod_status(*settings, *config)));
      });
    } else if (name == "install_mod") {
      // Enlisted now, so that a cancel reaches it from this moment. It runs on a thread of its
      // own: it spends its life waiting (network, disk, the lock of the mods folder) and must
      // never queue behind other work, so a cancel is answered from whichever step it is in.
      platform::spawn_blocking([run = installs->enlist(), settings = app.states().get<SettingsState>(),
                                events = app.events(), config, responder] {
        auto version = run(events, [&](const platform::WorkControl& control) {
          return modupdate::install_mod(*settings, *config, control);
        });
        if (version) {
          responder.resolve(*version);
        } else {
          responder.reject(version.error());
        }
      });
    } else if (name == "cancel_install") {
      installs->cancel();
      responder.resolve(nullptr);
    } else {
      return false;
    }
    return true;
  };
}

}  // namespace vantorix::app
