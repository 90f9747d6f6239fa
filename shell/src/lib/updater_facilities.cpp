#include "lib/updater_facilities.hpp"

#include <wx/app.h>
#include <wx/window.h>

#include <memory>

#include "lib/app_identity.hpp"
#include "lib/build_config.hpp"
#include "lib/followed_work.hpp"
#include "webshell/async_runtime.hpp"
#include "process/executable_path.hpp"

namespace vantorix::app {
namespace {

using platform::AppHandle;
using platform::Responder;
using selfupdate::AfterInstall;
using selfupdate::SelfUpdater;
using selfupdate::SelfUpdaterConfig;

void check(SelfUpdater& updater, const Responder& responder) {
  auto update = updater.check();
  if (!update) return responder.reject(update.error());
  responder.resolve(*update ? to_json(**update) : nlohmann::json(nullptr));
}

void download_and_install(SelfUpdater& updater, const FollowedWork::Run& run, AppHandle& app,
                          const Responder& responder) {
  auto installed = run(app.events(), [&](const platform::WorkControl& control) {
    return updater.download_and_install(control);
  });
  if (!installed) return responder.reject(installed.error());
  if (*installed == AfterInstall::restart_when_asked) return responder.resolve(nullptr);
  // The installer needs the shell gone. No answer, so that the page does not go on to
  // restart the old version: closing the main window is the exit path, which ends the
  // companion before the process.
  wxTheApp->CallAfter([&app] {
    if (app.main_window() != nullptr) app.main_window()->Close();
  });
}

}  // namespace

SelfUpdaterConfig built_in_updater_config() {
  SelfUpdaterConfig config;
  config.feed_url = std::string(build_config::kUpdateBaseUrl) + std::string(kReleaseFeedPath);
  config.public_key = build_config::kUpdaterPublicKey;
  config.current_version = kVersion;
  return config;
}

platform::Plugin updater_plugin(SelfUpdaterConfig config) {
  return [config = std::move(config)](AppHandle& app, platform::Bridge& bridge) mutable {
    // Taken now, at start-up: an installation moves the running executable's file away.
    if (config.executable.empty()) {
      if (auto executable = platform::current_executable()) config.executable = *executable;
    }
    auto updater = std::make_shared<SelfUpdater>(std::move(config));
    auto updates = std::make_shared<FollowedWork>("app-update-progress");
    bridge.add_facility("updater.check", [updater](const nlohmann::json&, Responder responder) {
      platform::spawn([updater, responder] { check(*updater, responder); });
    });
    // Enlisted when asked for, so that updater.cancel reaches it from that moment; a thread
    // of its own, as for the mod's installation, so that it never queues behind checks.
    bridge.add_facility("updater.download_and_install", [updater, updates, &app](
                                                            const nlohmann::json&,
                                                            Responder responder) {
      platform::spawn_blocking([updater, run = updates->enlist(), &app, responder] {
        download_and_install(*updater, run, app, responder);
      });
    });
    // Stops the download under way; nothing happens when none runs.
    bridge.add_facility("updater.cancel", [updates](const nlohmann::json&, Responder responder) {
      updates->cancel();
      responder.resolve(nullptr);
    });
  };
}

}  // namespace vantorix::app
