#include "webshell/web_window.hpp"

#include <wx/webview.h>

#include <memory>

#include "webshell/link_opener.hpp"
#include "webshell/web_view_native.hpp"

namespace vantorix::platform {
namespace {

// "http://localhost:5183/" -> "http://localhost:5183"
std::string origin_of(const std::string& url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return url;
  return url.substr(0, url.find('/', scheme_end + 3));
}

}  // namespace

std::string page_origin(const AppContext& context) {
  return context.dev_page_url.empty() ? embedded_page_origin() : origin_of(context.dev_page_url);
}

WebWindow::WebWindow(const AppContext& context, std::shared_ptr<Bridge> bridge)
    : wxFrame(nullptr, wxID_ANY, wxString::FromUTF8(context.window.title), wxDefaultPosition,
              wxDefaultSize, wxDEFAULT_FRAME_STYLE, wxString::FromUTF8(context.window.label)),
      assets_(context.page),
      bridge_(std::move(bridge)) {
  // Two-step creation: the message handler and the page's files must be in place before
  // the page loads.
  std::unique_ptr<wxWebView> view(wxWebView::New(web_view_backend()));
  if (!view || !view->Create(this, wxID_ANY)) return;
  view_ = view.release();  // the frame owns it now
  bridge_->attach(this);
  view_->Bind(wxEVT_WEBVIEW_NAVIGATED, [this](wxWebViewEvent&) { bridge_->on_new_document(); });
  // A page that asks for a new window (a link with target="_blank", window.open) never gets
  // one inside the shell: the web view refuses every such request and reports it here. Web
  // addresses go to the user's browser; anything else is dropped.
  view_->Bind(wxEVT_WEBVIEW_NEWWINDOW,
              [](wxWebViewEvent& event) { (void)open_in_browser(event.GetURL().utf8_string()); });
  const bool development = !context.dev_page_url.empty();
  open_page(*view_,
            {.origin = page_origin(context),
             .url = development ? context.dev_page_url : page_origin(context) + "/index.html",
             .assets = development ? nullptr : &assets_,
             .policy = context.content_policy,
             .on_message = [this](std::string_view text) { bridge_->on_message(text); }});

  // A minimized window's web view is hidden, so that the engine stops drawing the page and
  // slows its timers; it is shown again on restore.
  Bind(wxEVT_ICONIZE, [this](wxIconizeEvent& event) {
    view_->Show(!event.IsIconized());
    event.Skip();
  });

  SetClientSize(FromDIP(wxSize(context.window.width, context.window.height)));
  SetMinClientSize(FromDIP(wxSize(context.window.min_width, context.window.min_height)));
  Centre();
}

WebWindow::~WebWindow() {
  if (view_ != nullptr) bridge_->attach(nullptr);
}

std::string WebWindow::current_url() {
  return view_->GetCurrentURL().utf8_string();
}

void WebWindow::evaluate(const std::string& script) {
  evaluate_script(*view_, script);
}

}  // namespace vantorix::platform
