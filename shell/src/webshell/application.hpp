// The application: one main window showing the page, the bridge, the facilities, shared
// state, a start-up hook and run events. Built from a builder and a context, then run.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "webshell/bridge.hpp"
#include "webshell/events.hpp"
#include "webshell/page_assets.hpp"
#include "webshell/single_instance.hpp"
#include "system/result.hpp"
#include "webshell/state_registry.hpp"

class wxWindow;

namespace vantorix::platform {

struct WindowOptions {
  std::string label;
  std::string title;
  int width = 0, height = 0;          // inner size, logical pixels
  int min_width = 0, min_height = 0;  // inner size, logical pixels
  // Shown in a native message, instead of the window, when the system's web view cannot be
  // used (on Windows: no WebView2 runtime); the shell then exits with kNoWebViewExitCode.
  std::string no_web_view_message;
};

// The exit code of a shell that could not show its page for want of a web view.
inline constexpr int kNoWebViewExitCode = 3;

// The application's fixed configuration, read once when the application is built.
struct AppContext {
  std::string version;
  // The desktop's name for the application ("com.example.app", the name of its menu entry's
  // file on Linux), given to GTK as the program's name: the application id on Wayland and the
  // window's instance name on X11. The window's class on X11 is the window's title.
  std::string desktop_id;
  WindowOptions window;
  std::string content_policy;
  // Facility names the page may call (the permission table).
  std::set<std::string> permitted;
  std::span<const EmbeddedFile> page;
  // When set, the window loads the page from this address instead (development builds).
  std::string dev_page_url;
};

enum class RunEvent {
  ExitRequested,  // the main window was closed, or the page asked for a restart
  Exit,           // the event loop is about to end
};

class AppHandle;
using SetupHook = std::function<void(AppHandle&)>;
using RunEventHandler = std::function<void(AppHandle&, RunEvent)>;
// Offers facilities to the page: plugins call bridge.add_facility.
using Plugin = std::function<void(AppHandle&, Bridge&)>;
// The application's commands: returns false for a name it does not know (main thread).
using AppCommandHandler = std::function<bool(AppHandle&, std::string_view name,
                                             const nlohmann::json& args, Responder responder)>;

// The running application as its parts see it. Lives until the process ends.
class AppHandle {
 public:
  // `executable_folder` is the folder of the shell's executable, or the system's text why it
  // is unknown.
  AppHandle(std::shared_ptr<EventSink> events, Result<std::filesystem::path> executable_folder)
      : events_(std::move(events)), executable_folder_(std::move(executable_folder)) {}

  StateRegistry& states() { return states_; }
  // Events to the page; callable from any thread.
  const std::shared_ptr<EventSink>& events() const { return events_; }
  // The folder of the shell's executable, and the folder of its shipped resources (the same
  // folder here: the companion and public/ lie beside the shell).
  const Result<std::filesystem::path>& executable_folder() const { return executable_folder_; }
  std::optional<std::filesystem::path> resource_folder() const;
  // The main window, parent of dialogs (main thread only).
  wxWindow* main_window() const { return main_window_; }
  // Ends the application through the exit path, then starts the shell again (main thread).
  void request_restart();

 private:
  friend class App;
  StateRegistry states_;
  std::shared_ptr<EventSink> events_;
  Result<std::filesystem::path> executable_folder_;
  wxWindow* main_window_ = nullptr;
  bool restart_ = false;
};

class App;

class AppBuilder {
 public:
  // Facilities are initialised in the order they were added.
  AppBuilder& plugin(Plugin plugin);
  template <class T>
  AppBuilder& manage(std::shared_ptr<T> state) {
    registrations_.push_back([state](StateRegistry& states) { states.manage(state); });
    return *this;
  }
  AppBuilder& setup(SetupHook hook);
  AppBuilder& commands(AppCommandHandler handler);
  // The claim of the first instance: later starts' requests show the main window. It is
  // given up as soon as the exit begins, so that a start from then on runs.
  AppBuilder& single_instance(SingleInstance instance);
  // Starts the windowing system; the error is its description.
  Result<App> build(AppContext context);

 private:
  friend class App;
  std::vector<Plugin> plugins_;
  std::vector<std::function<void(StateRegistry&)>> registrations_;
  SetupHook setup_;
  AppCommandHandler commands_;
  std::optional<SingleInstance> instance_;
};

class App {
 public:
  // Opens the main window, runs the start-up hook, then the event loop. Never returns: the
  // process ends with code 0 after the loop (or is started again after a restart request).
  [[noreturn]] void run(RunEventHandler on_event);

 private:
  friend class AppBuilder;
  App(AppBuilder builder, AppContext context);
  struct Parts;
  std::shared_ptr<Parts> parts_;
};

}  // namespace vantorix::platform
