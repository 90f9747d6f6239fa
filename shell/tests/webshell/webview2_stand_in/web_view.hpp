// The stand-in's environment, controller, web view and settings.
#pragma once

#include "com_object.hpp"
// The COM plumbing first: it sets the C form of the interfaces.
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace stand_in {

inline constexpr wchar_t kBrowserVersion[] = L"0.0.0.0 stand-in";

// Every flag starts as the runtime's default, TRUE.
class Settings final : public Object {
 public:
  Settings();
  BOOL flag(std::string_view name) const {
    const auto found = flags_.find(name);
    return found == flags_.end() ? TRUE : found->second;
  }
  void set(std::string_view name, BOOL value) { flags_.insert_or_assign(std::string(name), value); }

 private:
  std::map<std::string, BOOL, std::less<>> flags_;
};

class Environment;

class WebView final : public Object {
 public:
  explicit WebView(Environment& environment);
  ~WebView() override;

  // The runtime's sequence for a top-level navigation: NavigationStarting, then, unless a
  // handler cancelled, the new source; NavigationCompleted either way. Whether it went on.
  bool navigate(const std::wstring& uri);
  nlohmann::json request_resource(const std::wstring& uri);
  nlohmann::json post_message(const std::wstring& source, const std::string& message);
  nlohmann::json request_new_window(const std::wstring& uri);

  Environment& environment;
  Settings* const settings = new Settings;
  std::wstring source;
  std::vector<std::pair<std::wstring, COREWEBVIEW2_WEB_RESOURCE_CONTEXT>> filters;
  UINT64 navigations = 0;

  // The handlers of each event, named as the events.
  Handlers<ICoreWebView2NavigationStartingEventHandler> NavigationStarting;
  Handlers<ICoreWebView2ContentLoadingEventHandler> ContentLoading;
  Handlers<ICoreWebView2SourceChangedEventHandler> SourceChanged;
  Handlers<ICoreWebView2HistoryChangedEventHandler> HistoryChanged;
  Handlers<ICoreWebView2NavigationCompletedEventHandler> NavigationCompleted;
  Handlers<ICoreWebView2NewWindowRequestedEventHandler> NewWindowRequested;
  Handlers<ICoreWebView2DocumentTitleChangedEventHandler> DocumentTitleChanged;
  Handlers<ICoreWebView2ContainsFullScreenElementChangedEventHandler>
      ContainsFullScreenElementChanged;
  Handlers<ICoreWebView2WebMessageReceivedEventHandler> WebMessageReceived;
  Handlers<ICoreWebView2WebResourceRequestedEventHandler> WebResourceRequested;
  Handlers<ICoreWebView2WindowCloseRequestedEventHandler> WindowCloseRequested;
  Handlers<ICoreWebView2DOMContentLoadedEventHandler> DOMContentLoaded;
};

class Environment final : public Object {
 public:
  Environment();
};

class Controller final : public Object {
 public:
  Controller(WebView& web_view, HWND parent);
  ~Controller() override { web_view.release(); }
  WebView& web_view;
  HWND parent;
  BOOL visible = TRUE;
  RECT bounds{};
  double zoom = 1.0;
};

// The web view that the one controller made, which the test's events go to; null before.
WebView* current_web_view();

}  // namespace stand_in
