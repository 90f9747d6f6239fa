// What the window needs of the web view's own backend (WebKitGTK, WebView2).
#pragma once

#include <string>

#include "platform/page_assets.hpp"

class wxWebView;

namespace vantorix::platform {

// The origin under which the embedded page is served ("app://localhost" on Linux).
std::string embedded_page_origin();

// Serves the embedded files under that origin, every response with the content policy.
// Called before the page is loaded; `assets` outlives the view.
void serve_embedded_page(wxWebView& view, const PageAssets& assets, const std::string& policy);

// Runs a script in the top-level document. Not wxWebView::RunScript, which wraps the code
// in eval() and is refused by the page's content policy.
void evaluate_script(wxWebView& view, const std::string& script);

}  // namespace vantorix::platform
