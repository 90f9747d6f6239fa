// A stand-in for WebView2's runtime, for tests where none can run (Wine): built as
// WebView2Loader.dll, with the loader's two entry points below, it implements the part of the
// environment, the controller, the web view, its settings and the event arguments that wx's
// Edge web view and the shell's glue call (web_view.hpp, event_args.hpp), as WebView2's
// documentation describes them, records each call, and raises events when the test asks
// (channel.hpp):
//   records:  {"call": "WebView.Navigate", "uri": ...}, {"event": "NavigationCompleted", ...},
//             {"unimplemented": "WebView", "slot": N} for a method it does not implement;
//   commands, each answered by one line {"done": <name>, ...}:
//     {"raise": "WebResourceRequested", "uri": U}
//         -> "handlers": how many ran (none when no filter matches), "response": null or
//            {"status", "reason", "headers", "body" (Base64)}
//     {"raise": "WebMessageReceived", "source": S, "message": M} -> "handlers"
//     {"raise": "NavigationStarting", "uri": U} -> "cancelled"; the navigation then goes on
//         or stops as the runtime's would
//     {"raise": "NewWindowRequested", "uri": U} -> "handled", "newWindow", and "opens": whether
//         the runtime would open a window of its own
// Events are raised on the thread that created the environment, asynchronous calls complete
// there later, and WebMessageReceived is raised only while web messages are enabled.
#include "web_view.hpp"
// The COM plumbing first (through web_view.hpp): it sets the C form of the interfaces.
#include "channel.hpp"
#include "text.hpp"

namespace stand_in {
namespace {

using nlohmann::json;

// A test's command, on the web view's thread.
json handle(const json& command) {
  WebView* web_view = current_web_view();
  const std::string raise = command.value("raise", "");
  json answer;
  if (web_view == nullptr) {
    answer = {{"error", "no web view yet"}};
  } else if (raise == "WebResourceRequested") {
    answer = web_view->request_resource(wide(command.value("uri", "")));
  } else if (raise == "WebMessageReceived") {
    answer =
        web_view->post_message(wide(command.value("source", "")), command.value("message", ""));
  } else if (raise == "NavigationStarting") {
    answer = {{"cancelled", !web_view->navigate(wide(command.value("uri", "")))}};
  } else if (raise == "NewWindowRequested") {
    answer = web_view->request_new_window(wide(command.value("uri", "")));
  } else {
    answer = {{"error", "unknown command"}};
  }
  answer["done"] = raise;
  return answer;
}

}  // namespace

void record_unimplemented(const char* kind, std::size_t slot) {
  record({{"unimplemented", kind}, {"slot", slot}});
}

}  // namespace stand_in

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
  stand_in::record({{"call", "GetAvailableCoreWebView2BrowserVersionString"}});
  return stand_in::give(version, stand_in::kBrowserVersion);
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions*,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  stand_in::record({{"call", "CreateCoreWebView2EnvironmentWithOptions"},
                    {"userDataFolder", stand_in::utf8(user_data_folder)}});
  if (handler == nullptr) return E_POINTER;
  stand_in::adopt_ui_thread(&stand_in::handle);
  handler->lpVtbl->AddRef(handler);
  stand_in::post([handler] {
    auto* environment = new stand_in::Environment;
    handler->lpVtbl->Invoke(handler, S_OK, environment->as<ICoreWebView2Environment>());
    environment->release();
    handler->lpVtbl->Release(handler);
  });
  return S_OK;
}
