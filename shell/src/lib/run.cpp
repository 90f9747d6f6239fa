#include "lib/run.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>

#include "lib/app_identity.hpp"
#include "lib/embedded_page.hpp"
#include "lib/manifest.hpp"
#include "platform/application.hpp"
#include "platform/facilities.hpp"
#include "platform/large_stack_thread.hpp"
#include "settings/settings_store.hpp"

namespace vantorix::app {
namespace {

constexpr std::size_t kContextStack = 0x800000;

[[noreturn]] void fatal(const std::string& message, int code) {
  std::cerr << message << '\n';
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace

void run() {
  platform::AppBuilder builder;
  builder.plugin(platform::dialog_plugin())
      .plugin(platform::opener_plugin())
      .plugin(platform::notification_plugin())
      .plugin(platform::process_plugin());
  builder.setup([](platform::AppHandle& app) {
    app.states().manage(std::make_shared<SettingsState>(load_settings()));
  });

  std::optional<Result<platform::AppContext>> context;
  auto thread = platform::run_with_stack(kContextStack, [&context] {
    context = build_context(embedded_page(), build_config::kDevPageUrl);
  });
  if (!thread) fatal("unable to create thread with 8MiB stack", 101);
  if (!*context) fatal("error while building the application context: " + context->error(), 101);

  auto app = builder.build(std::move(**context));
  if (!app) fatal("error while running the application: " + app.error(), 101);
  app->run([](platform::AppHandle&, platform::RunEvent) {});
}

}  // namespace vantorix::app
