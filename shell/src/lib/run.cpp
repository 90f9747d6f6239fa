#include "lib/run.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>

#include "lib/app_identity.hpp"
#include "lib/commands.hpp"
#include "lib/embedded_page.hpp"
#include "lib/lifecycle.hpp"
#include "lib/manifest.hpp"
#include "webshell/application.hpp"
#include "webshell/facilities.hpp"
#include "webshell/process_control.hpp"
#include "webshell/single_instance.hpp"
#include "process/large_stack_thread.hpp"
#include "lib/updater_facilities.hpp"
#include "sidecar/sidecar_state.hpp"

namespace vantorix::app {
namespace {

constexpr std::size_t kContextStack = 0x800000;
// The exit code of a start-up that cannot go on.
constexpr int kFatalExitCode = 101;

[[noreturn]] void fatal(const std::string& message) {
  std::cerr << message << '\n';
  std::fflush(nullptr);
  std::_Exit(kFatalExitCode);
}

// One shell per user. A later start hands over to the running one and ends here, before
// any window or companion. When the question cannot be settled the shell runs: a fault of
// the claim, or another user, never keeps the player's shell from starting.
std::optional<platform::SingleInstance> claim_instance() {
  auto claimed = platform::claim_single_instance(kIdentifier);
  if (!claimed) {
    std::cerr << "vantorix: running without the one-instance rule: " << claimed.error() << '\n';
    return std::nullopt;
  }
  if (!*claimed) std::_Exit(0);  // nothing to flush or tear down yet
  return std::move(**claimed);
}

}  // namespace

void run() {
  auto instance = claim_instance();
  platform::AppBuilder builder;
  if (instance) builder.single_instance(std::move(*instance));
  builder.plugin(platform::launcher_plugin())
      .plugin(platform::dialog_plugin())
      .plugin(platform::opener_plugin())
      .plugin(platform::notification_plugin())
      .plugin(updater_plugin())
      .plugin(platform::process_plugin());
  builder.manage(std::make_shared<SidecarState>());
  builder.setup(start_up);
  builder.commands(
      command_dispatcher({.manifest_url = std::string(build_config::kUpdateBaseUrl) +
                                          std::string(kModManifestPath),
                          .mod_folder = std::string(kModFolderName),
                          .http = {}}));

  std::optional<Result<platform::AppContext>> context;
  auto thread = platform::run_with_stack(kContextStack, [&context] {
    context = build_context(embedded_page(), build_config::kDevPageUrl);
  });
  if (!thread) fatal("unable to create thread with 8MiB stack");
  if (!*context) fatal("error while building the application context: " + context->error());

  auto app = builder.build(std::move(**context));
  if (!app) fatal("error while running the application: " + app.error());
  app->run(on_run_event);
}

}  // namespace vantorix::app
