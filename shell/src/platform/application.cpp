/*
 * Starts wx, wires the main window to its command handler, plugins and hooks, and runs the event
 * loop until the process ends. The builder's setters take their hooks by move, build moves the
 * whole builder into an App, and run moves the command handler out again, so run serves once. A
 * termination request and request_restart both end through the window's close handler; run then
 * ends the process itself and does not return.
 */
#include "platform/application.hpp"

#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "platform/process_control.hpp"
#include "platform/web_window.hpp"

namespace vantorix::platform {
namespace {

class ShellApp final : public wxApp {
 public:
  bool OnInit() override { return true; }
};

[[noreturn]] void end_process(int code) {
  // Not exit(): tasks still blocked on the network would hold up static destructors, and
  // the operating system releases everything anyway.
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace

// Held through a shared pointer, so its address stays put when the App moves: the callbacks that
// run installs keep references into it.
struct App::Parts {
  Parts(AppBuilder builder, AppContext context)
      : builder(std::move(builder)), context(std::move(context)) {}
  AppBuilder builder;
  AppContext context;
  AppHandle handle;
  std::shared_ptr<Bridge> bridge;
};

// The flag is set before the close, as run reads it once the loop has ended. Without a window only
// the flag changes.
void AppHandle::request_restart() {
  restart_ = true;
  if (main_window_ != nullptr) main_window_->Close();
}

AppBuilder& AppBuilder::plugin(Plugin plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

AppBuilder& AppBuilder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

AppBuilder& AppBuilder::commands(CommandHandler handler) {
  commands_ = std::move(handler);
  return *this;
}

Result<App> AppBuilder::build(AppContext context) {
  auto executable = own_executable();
  if (!executable) return fail("the shell's executable is unknown: " + executable.error());

  // wx wants argc and argv; the shell takes no arguments of its own.
  static char name[] = "vantorix";
  static char* arguments[] = {name, nullptr};
  static int count = 1;
  wxApp::SetInstance(new ShellApp);
  if (!wxEntryStart(count, arguments)) {
    return fail("the windowing system could not be started (is a display available?)");
  }
  // Errors are logged to standard error, never shown as modal dialogs.
  delete wxLog::SetActiveTarget(new wxLogStderr);
  if (!wxTheApp->CallOnInit()) return fail("the application did not initialise");

  App app(std::move(*this), std::move(context));
  app.parts_->handle.executable_folder_ = executable->parent_path();
  return app;
}

App::App(AppBuilder builder, AppContext context)
    : parts_(std::make_shared<Parts>(std::move(builder), std::move(context))) {}

void App::run(RunEventHandler on_event) {
  Parts& parts = *parts_;
  AppHandle& handle = parts.handle;
  for (auto& registration : parts.builder.registrations_) registration(handle.states_);

  // The bridge is empty until the window's constructor fills it in, so the window must come before
  // every line that uses the bridge.
  auto* window = new WebWindow(parts.context, parts.bridge);
  handle.main_window_ = window;
  handle.events_ = parts.bridge;
  parts.bridge->set_command_handler(std::move(parts.builder.commands_));
  parts.bridge->add_facility("app.version", [version = parts.context.version](
                                                const nlohmann::json&, Responder responder) {
    responder.resolve(version);
  });
  for (auto& plugin : parts.builder.plugins_) plugin(handle, *parts.bridge);

  window->Bind(wxEVT_CLOSE_WINDOW, [&handle, &on_event, window](wxCloseEvent&) {
    // An exit request is never refused.
    on_event(handle, RunEvent::ExitRequested);
    // Cleared before Destroy, so that a later termination or restart request finds no window to
    // close. The event is not skipped, so this handler has to destroy the window itself.
    handle.main_window_ = nullptr;
    window->Destroy();
  });
  on_termination_request([&handle] {
    if (handle.main_window_ != nullptr) handle.main_window_->Close();
  });

  window->Show();
  window->Raise();
  if (parts.builder.setup_) parts.builder.setup_(handle);

  wxTheApp->OnRun();
  on_event(handle, RunEvent::Exit);
  // On POSIX a successful start_again replaces this process and does not come back; on Windows it
  // returns, and the process ends below with code 0.
  if (handle.restart_) {
    if (auto restarted = start_again(); !restarted) {
      std::cerr << "vantorix: the shell could not be started again: " << restarted.error() << '\n';
      end_process(1);
    }
  }
  end_process(0);
}

}  // namespace vantorix::platform
