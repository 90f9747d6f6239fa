#include "webshell/application.hpp"

#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/toplevel.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "process/executable_path.hpp"
#include "webshell/process_control.hpp"
#include "webshell/web_view_runtime.hpp"
#include "webshell/web_window.hpp"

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

[[noreturn]] void no_web_view(const WindowOptions& window, const std::string& reason) {
  std::cerr << "vantorix: no web view: " << reason << '\n';
  wxMessageBox(wxString::FromUTF8(window.no_web_view_message), wxString::FromUTF8(window.title),
               wxOK | wxICON_ERROR | wxCENTRE);
  end_process(kNoWebViewExitCode);
}

Result<std::filesystem::path> executable_folder() {
  auto executable = current_executable();
  if (!executable) return fail(executable.error());
  return executable->parent_path();
}

}  // namespace

struct App::Parts {
  Parts(AppBuilder builder, AppContext context)
      : builder(std::move(builder)),
        context(std::move(context)),
        bridge(Bridge::create(
            // wxApp queues the call for its event loop; safe from any thread.
            [](std::function<void()> work) { wxTheApp->CallAfter(std::move(work)); },
            page_origin(this->context), this->context.permitted)),
        handle(bridge, executable_folder()) {}
  AppBuilder builder;
  AppContext context;
  std::shared_ptr<Bridge> bridge;
  AppHandle handle;
};

std::optional<std::filesystem::path> AppHandle::resource_folder() const {
  if (!executable_folder_) return std::nullopt;
  return *executable_folder_;
}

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

AppBuilder& AppBuilder::commands(AppCommandHandler handler) {
  commands_ = std::move(handler);
  return *this;
}

AppBuilder& AppBuilder::single_instance(SingleInstance instance) {
  instance_ = std::move(instance);
  return *this;
}

Result<App> AppBuilder::build(AppContext context) {
  // wx wants argc and argv; the shell takes no arguments of its own. GTK names the program
  // after argv[0].
  static std::string name = context.desktop_id;
  static char* arguments[] = {name.data(), nullptr};
  static int count = 1;
  wxApp::SetInstance(new ShellApp);
  if (!wxEntryStart(count, arguments)) {
    return fail("the windowing system could not be started (is a display available?)");
  }
  // wx names the window's class on X11, and notifications the application, by this.
  wxTheApp->SetAppDisplayName(wxString::FromUTF8(context.window.title));
  // Errors are logged to standard error, never shown as modal dialogs.
  delete wxLog::SetActiveTarget(new wxLogStderr);
  if (!wxTheApp->CallOnInit()) return fail("the application did not initialise");
  return App(std::move(*this), std::move(context));
}

App::App(AppBuilder builder, AppContext context)
    : parts_(std::make_shared<Parts>(std::move(builder), std::move(context))) {}

void App::run(RunEventHandler on_event) {
  Parts& parts = *parts_;
  AppHandle& handle = parts.handle;
  Bridge& bridge = *parts.bridge;
  for (auto& registration : parts.builder.registrations_) registration(handle.states_);

  if (auto& commands = parts.builder.commands_) {
    bridge.set_command_handler([&handle, commands](std::string_view name,
                                                   const nlohmann::json& args,
                                                   Responder responder) {
      return commands(handle, name, args, responder);
    });
  }
  bridge.add_facility(
      "app.version", [version = parts.context.version](const nlohmann::json&, Responder responder) {
        responder.resolve(version);
      });
  for (auto& plugin : parts.builder.plugins_) plugin(handle, bridge);
  if (auto& instance = parts.builder.instance_) {
    instance->on_show_request([&handle] {
      auto* frame = dynamic_cast<wxTopLevelWindow*>(handle.main_window_);
      if (frame == nullptr) return;
      // Restored if minimized, then brought to the front.
      if (frame->IsIconized()) frame->Iconize(false);
      frame->Raise();
    });
  }
  if (auto runtime = web_view_runtime_available(); !runtime)
    no_web_view(parts.context.window, runtime.error());

  // Without a web view there is no page: the player is told why, before any companion
  // starts, and the shell ends.
  auto* window = new WebWindow(parts.context, parts.bridge);
  if (!window->has_view()) {
    window->Destroy();
    no_web_view(parts.context.window, "the web view could not be created");
  }
  handle.main_window_ = window;
  window->Bind(wxEVT_CLOSE_WINDOW, [&parts, &handle, &on_event, window](wxCloseEvent&) {
    // An exit request is never refused. A start from here on is not asked to show a window
    // that is going away: it runs.
    parts.builder.instance_.reset();
    on_event(handle, RunEvent::ExitRequested);
    handle.main_window_ = nullptr;
    window->Destroy();
  });
  on_termination_request([&handle] {
    if (handle.main_window_ != nullptr) handle.main_window_->Close();
    // The loop may be idle in a poll; wake it so it sees that no window is left.
    wxWakeUpIdle();
  });

  window->Show();
  window->Raise();
  if (parts.builder.setup_) parts.builder.setup_(handle);

  wxTheApp->OnRun();
  on_event(handle, RunEvent::Exit);
  if (handle.restart_) {
    if (auto restarted = start_again(); !restarted) {
      std::cerr << "vantorix: the shell could not be started again: " << restarted.error() << '\n';
      end_process(1);
    }
  }
  end_process(0);
}

}  // namespace vantorix::platform
