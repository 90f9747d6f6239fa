#include "webshell/facilities.hpp"

#include <wx/dirdlg.h>

#include <memory>

#include "webshell/link_opener.hpp"
#include "webshell/notifications.hpp"

namespace vantorix::platform {
namespace {

using nlohmann::json;

// Whether the argument is the JSON value true; any other value or type counts as false.
bool flag(const json& args, std::string_view key) {
  auto found = args.find(key);
  return found != args.end() && *found == true;
}

}  // namespace

Plugin launcher_plugin() {
  return [](AppHandle&, Bridge&) {};
}

Plugin dialog_plugin() {
  return [](AppHandle& app, Bridge& bridge) {
    bridge.add_facility("dialog.open", [&app](const json& args, Responder responder) {
      // The page picks folders only; files and several folders at once are not offered.
      if (!flag(args, "directory") || flag(args, "multiple")) {
        return responder.reject("dialog.open: only a single folder can be picked");
      }
      wxDirDialog dialog(app.main_window(), wxDirSelectorPromptStr, wxEmptyString,
                         wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
      if (dialog.ShowModal() != wxID_OK) return responder.resolve(nullptr);
      responder.resolve(dialog.GetPath().utf8_string());
    });
  };
}

Plugin opener_plugin() {
  return [](AppHandle&, Bridge& bridge) {
    bridge.add_facility("opener.open_url", [](const json& args, Responder responder) {
      auto url = optional_string_arg(args, "opener.open_url", "url");
      if (!url) return responder.reject(url.error());
      const Status opened = open_in_browser(url->value_or(""));
      if (!opened) return responder.reject("opener.open_url: " + opened.error());
      responder.resolve(nullptr);
    });
  };
}

Plugin notification_plugin() {
  return [](AppHandle& app, Bridge& bridge) {
    // The desktop asks for no permission; whether a notification can be shown is known only
    // when one is.
    bridge.add_facility("notification.is_permission_granted",
                        [](const json&, Responder responder) { responder.resolve(true); });
    bridge.add_facility("notification.request_permission",
                        [](const json&, Responder responder) { responder.resolve("granted"); });
    auto notifications = std::make_shared<DeferredNotifications>(app);
    bridge.add_facility("notification.notify", [notifications](const json& args,
                                                               Responder responder) {
      auto title = optional_string_arg(args, "notification.notify", "title");
      auto body = optional_string_arg(args, "notification.notify", "body");
      if (!title) return responder.reject(title.error());
      if (!body) return responder.reject(body.error());
      // Answered at once, also when the notification waits for a full-screen game to end:
      // the page's checks go on meanwhile.
      notifications->post({.title = title->value_or(""), .body = body->value_or("")});
      responder.resolve(nullptr);
    });
  };
}

Plugin process_plugin() {
  return [](AppHandle& app, Bridge& bridge) {
    // No answer: the page goes with the process.
    bridge.add_facility("process.restart",
                        [&app](const json&, Responder) { app.request_restart(); });
  };
}

}  // namespace vantorix::platform
