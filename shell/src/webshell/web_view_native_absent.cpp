// A Windows build made where WebView2's SDK header is not available (the mingw-w64 build
// here): there is no backend for the page. wx then makes no web view, the window sees that,
// and the player is told what is missing; nothing below is reached in that build.
#include <wx/webview.h>

#include "webshell/web_view_native.hpp"

namespace vantorix::platform {

const char* web_view_backend() {
  return wxWebViewBackendEdge;
}

std::string embedded_page_origin() {
  return "https://app.localhost";
}

void open_page(wxWebView&, PageSetup) {}

void evaluate_script(wxWebView&, const std::string&) {}

}  // namespace vantorix::platform
