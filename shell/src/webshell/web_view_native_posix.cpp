// WebKitGTK: the page's scheme through WebKit's own scheme API (so responses carry real
// headers), messages through WebKit's script message handler, top-level navigation kept to
// the page's origin through its response policy, scripts through
// webkit_web_view_evaluate_javascript.
#include <gio/gio.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>
#include <wx/webview.h>

#include <functional>
#include <string>
#include <string_view>

#include "webshell/web_view_native.hpp"

namespace vantorix::platform {
namespace {

constexpr const char* kScheme = "app";

struct PageServer {
  const PageAssets* assets;
  std::string policy;
};

void answer(WebKitURISchemeRequest* request, gpointer data) {
  const auto& server = *static_cast<const PageServer*>(data);
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  // Only app://localhost/...; another host of the scheme is another origin and gets nothing.
  const std::string prefix = embedded_page_origin() + "/";
  PageResponse page = uri.starts_with(prefix)
                          ? server.assets->serve(webkit_uri_scheme_request_get_path(request))
                          : PageResponse{404, "text/plain; charset=utf-8", "not found"};

  auto* body = new std::string(std::move(page.body));
  const auto length = static_cast<gint64>(body->size());
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer text) { delete static_cast<std::string*>(text); },
      body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(page.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, page.mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", server.policy.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  // These headers replace the response's own, the type included: without it a style sheet
  // has no type and is refused.
  soup_message_headers_append(headers, "Content-Type", page.mime.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

using MessageHandler = std::function<void(std::string_view)>;

void receive(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer handler) {
  // The page posts JSON text; anything else is not worth turning into text.
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  (*static_cast<MessageHandler*>(handler))(text);
  g_free(text);
}

void forget_handler(GtkWidget* view, gpointer handler) {
  g_signal_handler_disconnect(webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view)),
                              GPOINTER_TO_SIZE(handler));
}

// Offers window.vantorix.postMessage to every document of the view. Not wx's
// AddScriptMessageHandler: that also runs the same line at once and waits for it, which
// starts WebKit's web process ahead of the page and holds up the start by most of a second.
void add_message_handler(WebKitWebView* web_view, MessageHandler on_message) {
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(web_view);
  const gulong handler = g_signal_connect_data(
      manager, "script-message-received::vantorix", G_CALLBACK(receive),
      new MessageHandler(std::move(on_message)),
      [](gpointer data, GClosure*) { delete static_cast<MessageHandler*>(data); }, GConnectFlags{});
  // The handler reaches into the window: it goes with the view, even if WebKit keeps the
  // content manager a little longer.
  g_signal_connect(web_view, "destroy", G_CALLBACK(forget_handler), GSIZE_TO_POINTER(handler));
  webkit_user_content_manager_register_script_message_handler(manager, "vantorix");
  WebKitUserScript* script =
      webkit_user_script_new("window.vantorix = window.webkit.messageHandlers.vantorix;",
                             WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

// The top-level document never leaves the shell's own origin: the response to a main-frame
// load of any other address is refused before anything of it is shown. (WebKit's navigation
// decisions do not tell the main frame from a framed one; its response decisions do.)
gboolean keep_top_level_page(WebKitWebView*, WebKitPolicyDecision* decision,
                             WebKitPolicyDecisionType type, gpointer origin) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
  const char* uri =
      webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
  if (uri != nullptr && std::string_view(uri).starts_with(*static_cast<std::string*>(origin))) {
    return FALSE;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// window.open: WebKit asks for a new view. wx 3.2 answers with the same view, which WebKit
// 2.50 does not survive (an assertion ends the shell), so its handler is blocked. The shell
// gives WebKit no view and hands the address to the window as wx does for a link with
// target="_blank": as a new-window event.
GtkWidget* refuse_new_view(WebKitWebView*, WebKitNavigationAction* action, gpointer view) {
  auto& owner = *static_cast<wxWebView*>(view);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  wxWebViewEvent event(wxEVT_WEBVIEW_NEWWINDOW, owner.GetId(),
                       wxString::FromUTF8(uri != nullptr ? uri : ""), wxString());
  event.SetEventObject(&owner);
  owner.HandleWindowEvent(event);
  return nullptr;
}

}  // namespace

const char* web_view_backend() {
  return wxWebViewBackendWebKit;
}

std::string embedded_page_origin() {
  return std::string(kScheme) + "://localhost";
}

void open_page(wxWebView& view, PageSetup setup) {
  auto* web_view = static_cast<WebKitWebView*>(view.GetNativeBackend());
  // WebKit does not say which frame posted a message: the bridge's token tells the page
  // from a framed one.
  add_message_handler(web_view, std::move(setup.on_message));
  // wx's handlers are connected with the wx control (the most derived object) as their data.
  g_signal_handlers_block_matched(
      web_view, static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA),
      g_signal_lookup("create", WEBKIT_TYPE_WEB_VIEW), 0, nullptr, nullptr,
      dynamic_cast<void*>(&view));
  g_signal_connect(web_view, "create", G_CALLBACK(refuse_new_view), &view);
  g_signal_connect_data(
      web_view, "decide-policy", G_CALLBACK(keep_top_level_page),
      new std::string(setup.origin + "/"),
      [](gpointer origin, GClosure*) { delete static_cast<std::string*>(origin); },
      GConnectFlags{});
  if (setup.assets != nullptr) {
    webkit_web_context_register_uri_scheme(
        webkit_web_view_get_context(web_view), kScheme, answer,
        new PageServer{setup.assets, std::move(setup.policy)},
        [](gpointer server) { delete static_cast<PageServer*>(server); });
  }
  view.LoadURL(wxString::FromUTF8(setup.url));
}

void evaluate_script(wxWebView& view, const std::string& script) {
  auto* web_view = static_cast<WebKitWebView*>(view.GetNativeBackend());
  webkit_web_view_evaluate_javascript(web_view, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace vantorix::platform
