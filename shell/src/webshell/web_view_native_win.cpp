// WebView2 (wx's Edge backend): the page's files through WebResourceRequested, messages
// through WebMessageReceived with the sender's origin checked, top-level navigation kept to
// the page's origin through NavigationStarting, scripts through ExecuteScript. wx 3.2
// creates the WebView2 control asynchronously, so everything waits until the control exists.
// A new window is never opened: wx's own NewWindowRequested handler marks every request
// handled and reports it to the window.
#include <windows.h>
// After windows.h, which they need.
#include <objbase.h>
#include <shlwapi.h>
#include <wrl/client.h>
#include <wx/timer.h>
#include <wx/webview.h>

#include <WebView2.h>

#include <functional>
#include <memory>
#include <string>

#include "system/utf8.hpp"
#include "webshell/com_handler.hpp"
#include "webshell/web_view_native.hpp"

namespace vantorix::platform {
namespace {

using Microsoft::WRL::ComPtr;

std::wstring wide(std::string_view text) {
  const std::u16string utf16 = utf8_to_utf16(text);
  return std::wstring(utf16.begin(), utf16.end());
}

// Takes a string that WebView2 allocated.
std::string take_text(LPWSTR text) {
  if (text == nullptr) return {};
  std::string utf8 = utf16_to_utf8_lossy(reinterpret_cast<const char16_t*>(text));
  CoTaskMemFree(text);
  return utf8;
}

ICoreWebView2* control_of(wxWebView& view) {
  return static_cast<ICoreWebView2*>(view.GetNativeBackend());
}

// Runs `use` once the view's WebView2 control exists. The window lives until the process
// ends, so the view outlives the wait.
class WhenReady final : public wxTimer {
 public:
  static void run(wxWebView& view, std::function<void(ICoreWebView2&)> use) {
    if (ICoreWebView2* control = control_of(view)) return use(*control);
    (new WhenReady(view, std::move(use)))->Start(10);
  }

 private:
  WhenReady(wxWebView& view, std::function<void(ICoreWebView2&)> use)
      : view_(view), use_(std::move(use)) {}
  void Notify() override {
    ICoreWebView2* control = control_of(view_);
    if (control == nullptr) return;
    Stop();
    use_(*control);
    // Not from inside its own notification.
    view_.CallAfter([this] { delete this; });
  }

  wxWebView& view_;
  std::function<void(ICoreWebView2&)> use_;
};

void serve(ICoreWebView2& control, const PageAssets& assets, const std::string& policy) {
  ComPtr<ICoreWebView2_2> control2;
  ComPtr<ICoreWebView2Environment> environment;
  if (FAILED(control.QueryInterface(IID_ICoreWebView2_2, &control2)) ||
      FAILED(control2->get_Environment(&environment))) {
    return;
  }
  control.AddWebResourceRequestedFilter(wide(embedded_page_origin() + "/*").c_str(),
                                        COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  const std::string origin = embedded_page_origin();
  control.add_WebResourceRequested(
      make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
          IID_ICoreWebView2WebResourceRequestedEventHandler,
          [&assets, policy, origin, environment](
              ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
            ComPtr<ICoreWebView2WebResourceRequest> request;
            LPWSTR raw_uri = nullptr;
            if (FAILED(args->get_Request(&request)) || FAILED(request->get_Uri(&raw_uri))) {
              return S_OK;
            }
            const std::string uri = take_text(raw_uri);
            if (!uri.starts_with(origin + "/")) return S_OK;
            const PageResponse page = assets.serve(uri.substr(origin.size()));

            // The pointer keeps a reference of its own, so the creator's is given back (not
            // through ComPtr::Attach, which mingw-w64's WRL lets add a reference).
            IStream* stream = SHCreateMemStream(reinterpret_cast<const BYTE*>(page.body.data()),
                                                static_cast<UINT>(page.body.size()));
            const ComPtr<IStream> body(stream);
            if (stream != nullptr) stream->Release();
            const std::wstring headers =
                wide("Content-Type: " + page.mime + "\r\nContent-Security-Policy: " + policy +
                     "\r\nX-Content-Type-Options: nosniff");
            ComPtr<ICoreWebView2WebResourceResponse> response;
            if (SUCCEEDED(environment->CreateWebResourceResponse(
                    body.Get(), page.status, page.status == 200 ? L"OK" : L"Not Found",
                    headers.c_str(), &response))) {
              args->put_Response(response.Get());
            }
            return S_OK;
          })
          .Get(),
      nullptr);
}

void receive_messages(ICoreWebView2& control, const std::string& origin,
                      std::function<void(std::string_view)> on_message) {
  // wx turns web messages off unless its own script message handler is added, whose event
  // names the top-level page, not the sender; messages are received here instead.
  ComPtr<ICoreWebView2Settings> settings;
  if (SUCCEEDED(control.get_Settings(&settings))) settings->put_IsWebMessageEnabled(TRUE);
  // The page's door to the bridge, the same name as on the other platforms. The framed
  // panel may define it too, but its messages carry its own origin and are dropped below.
  control.AddScriptToExecuteOnDocumentCreated(
      L"window.vantorix={postMessage:function(m){window.chrome.webview.postMessage(m);}};",
      nullptr);
  control.add_WebMessageReceived(
      make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
          IID_ICoreWebView2WebMessageReceivedEventHandler,
          [origin, on_message = std::move(on_message)](
              ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
            LPWSTR source = nullptr;
            if (FAILED(args->get_Source(&source)) || !take_text(source).starts_with(origin + "/")) {
              return S_OK;
            }
            LPWSTR text = nullptr;
            if (SUCCEEDED(args->TryGetWebMessageAsString(&text))) on_message(take_text(text));
            return S_OK;
          })
          .Get(),
      nullptr);
}

// The top-level document never leaves the shell's own origin. NavigationStarting is raised
// for the top-level document only (frames raise FrameNavigationStarting), and again for
// each redirect. wx's own handler runs too but never allows what was cancelled.
void keep_top_level_page(ICoreWebView2& control, const std::string& origin) {
  control.add_NavigationStarting(
      make_handler<ICoreWebView2NavigationStartingEventHandler>(
          IID_ICoreWebView2NavigationStartingEventHandler,
          [prefix = origin + "/"](ICoreWebView2*,
                                  ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
            LPWSTR uri = nullptr;
            if (FAILED(args->get_Uri(&uri)) || !take_text(uri).starts_with(prefix)) {
              args->put_Cancel(TRUE);
            }
            return S_OK;
          })
          .Get(),
      nullptr);
}

}  // namespace

// wx's default on Windows is the old engine; the page needs WebView2.
const char* web_view_backend() {
  return wxWebViewBackendEdge;
}

// A name under the reserved top-level domain "localhost": never looked up on the network,
// every request for it is answered from memory.
std::string embedded_page_origin() {
  return "https://app.localhost";
}

void open_page(wxWebView& view, PageSetup setup) {
  auto shared = std::make_shared<PageSetup>(std::move(setup));
  WhenReady::run(view, [shared](ICoreWebView2& control) {
    keep_top_level_page(control, shared->origin);
    receive_messages(control, shared->origin, std::move(shared->on_message));
    if (shared->assets != nullptr) serve(control, *shared->assets, shared->policy);
    control.Navigate(wide(shared->url).c_str());
  });
}

void evaluate_script(wxWebView& view, const std::string& script) {
  // Before the control exists no page has called, so there is nothing to answer.
  if (ICoreWebView2* control = control_of(view)) {
    control->ExecuteScript(wide(script).c_str(), nullptr);
  }
}

}  // namespace vantorix::platform
