// WebKitGTK: the page's scheme through WebKit's own scheme API (so responses carry real
// headers), messages through wx's script message handler, scripts through
// webkit_web_view_evaluate_javascript.
#include <gio/gio.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>
#include <wx/webview.h>

#include "platform/web_view_native.hpp"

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

}  // namespace

const char* web_view_backend() { return wxWebViewBackendWebKit; }

std::string embedded_page_origin() {
  return std::string(kScheme) + "://localhost";
}

void open_page(wxWebView& view, PageSetup setup) {
  // WebKit does not say which frame posted a message: the bridge's token tells the page
  // from a framed one.
  view.AddScriptMessageHandler("vantorix");
  view.Bind(wxEVT_WEBVIEW_SCRIPT_MESSAGE_RECEIVED,
            [on_message = std::move(setup.on_message)](wxWebViewEvent& event) {
              on_message(event.GetString().utf8_string());
            });
  if (setup.assets != nullptr) {
    auto* web_view = static_cast<WebKitWebView*>(view.GetNativeBackend());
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
