// What the window needs of the web view's own backend (WebKitGTK, WebView2).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "webshell/page_assets.hpp"

class wxWebView;

namespace vantorix::platform {

// How the window's page is opened.
struct PageSetup {
  // The origin of the shell's own page: the top-level document never leaves it, and on
  // Windows messages from any other are dropped.
  std::string origin;
  // The address loaded first.
  std::string url;
  // The embedded files, served under embedded_page_origin() with `policy` in every
  // response; null when the page comes from the development server. Outlives the view.
  const PageAssets* assets = nullptr;
  std::string policy;
  // Each text that the page posts to window.vantorix.postMessage, on the main thread.
  std::function<void(std::string_view)> on_message;
};

// The wx web view backend that the shell is written for.
const char* web_view_backend();

// The origin under which the embedded page is served.
std::string embedded_page_origin();

// Connects the page's messages, serves the embedded files and loads the page's address.
void open_page(wxWebView& view, PageSetup setup);

// Runs a script in the top-level document. Not wxWebView::RunScript, which wraps the code
// in eval() and is refused by the page's content policy.
void evaluate_script(wxWebView& view, const std::string& script);

}  // namespace vantorix::platform
