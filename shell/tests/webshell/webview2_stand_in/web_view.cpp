/*
 * Answers the WebView2 COM interfaces for settings, web view, controller and environment with
 * objects that log many of the calls made on them and keep simple state, with no browser behind
 * them. The fill functions set the entries of each interface's function table, and each entry
 * turns the interface pointer back into its object. Creating a controller, navigating and
 * completing a script call are posted, so the caller gets its result code before any handler runs.
 * The environment makes the web view and its controller together, and from then on the current web
 * view can be driven through navigate, request_resource, post_message and request_new_window,
 * which raise events on the registered handlers and report what these did.
 */
#include "web_view.hpp"

#include <algorithm>

#include "channel.hpp"
#include "event_args.hpp"
#include "text.hpp"

namespace stand_in {
namespace {

using nlohmann::json;

// Whether `uri` matches a resource filter, in which '*' stands for any run of characters.
bool matches(std::wstring_view pattern, std::wstring_view uri) {
  // Text before the first star must match literally. The rest of the pattern is then tried by
  // recursion at every later position, so several stars work too.
  const auto star = pattern.find(L'*');
  if (star == std::wstring_view::npos) return pattern == uri;
  if (!uri.starts_with(pattern.substr(0, star))) return false;
  for (std::size_t at = star; at <= uri.size(); ++at) {
    if (matches(pattern.substr(star + 1), uri.substr(at))) return true;
  }
  return false;
}

// ----- Settings: every flag starts as the runtime's default, TRUE.

template <std::size_t N>
struct Name {
  // Holds a string literal as a template argument, which a plain char pointer to a literal can't
  // be. The array has to stay public for the type to be allowed there, and its N counts the
  // terminator, so text can be used as a C string.
  char text[N];
  constexpr Name(const char (&from)[N]) { std::copy_n(from, N, text); }
};

// The table entries receive no flag name, so each flag gets its own instantiation with the name
// built in. A flag that was never set reads as TRUE.
template <Name N>
HRESULT STDMETHODCALLTYPE get_flag(ICoreWebView2Settings* face, BOOL* value) {
  return give(value, self<Settings>(face)->flag(N.text));
}

// The log gets a plain true or false, while the settings keep the BOOL just as it was passed.
template <Name N>
HRESULT STDMETHODCALLTYPE put_flag(ICoreWebView2Settings* face, BOOL value) {
  record({{"call", std::string("Settings.put_") + N.text}, {"value", value != FALSE}});
  self<Settings>(face)->set(N.text, value);
  return S_OK;
}

void fill_settings(ICoreWebView2SettingsVtbl& table) {
// One name yields both table entries and, turned into a string, the key under which the flag is
// stored and logged. post_message looks up "IsWebMessageEnabled" by that same spelling.
#define VTX_FLAG(name)                 \
  table.get_##name = &get_flag<#name>; \
  table.put_##name = &put_flag<#name>;
  VTX_FLAG(IsScriptEnabled)
  VTX_FLAG(IsWebMessageEnabled)
  VTX_FLAG(AreDefaultScriptDialogsEnabled)
  VTX_FLAG(IsStatusBarEnabled)
  VTX_FLAG(AreDevToolsEnabled)
  VTX_FLAG(AreDefaultContextMenusEnabled)
  VTX_FLAG(AreHostObjectsAllowed)
  VTX_FLAG(IsZoomControlEnabled)
  VTX_FLAG(IsBuiltInErrorPageEnabled)
#undef VTX_FLAG
}

}  // namespace

Settings::Settings()
    : Object("Settings", vtable<ICoreWebView2Settings, ICoreWebView2SettingsVtbl, fill_settings>(),
             {&IID_ICoreWebView2Settings}) {}

// ----- The web view.

namespace {

// The web view that the one controller made; the test's commands go to it.
WebView* current = nullptr;

// The event's handler list is a template argument, a pointer to a WebView member, so each event
// gets its own pair of functions and needs no lookup at run time.
template <class Handler, Handlers<Handler> WebView::*event>
HRESULT STDMETHODCALLTYPE add_event(ICoreWebView2_2* face, Handler* handler,
                                    EventRegistrationToken* token) {
  return (self<WebView>(face)->*event).add(handler, token);
}

template <class Handler, Handlers<Handler> WebView::*event>
HRESULT STDMETHODCALLTYPE remove_event(ICoreWebView2_2* face, EventRegistrationToken token) {
  return (self<WebView>(face)->*event).remove(token);
}

// An asynchronous call's completion, later on the web view's thread; the handler is held
// until then.
template <class Handler, class... Args>
void complete(Handler* handler, Args... args) {
  // A caller that passes no handler wants no completion, so nothing is posted.
  if (handler == nullptr) return;
  handler->lpVtbl->AddRef(handler);
  // The arguments are copied into the closure, but a pointer among them is copied only as a
  // pointer. What it points to must live until the handler runs; the callers here pass string
  // literals, which do.
  post([handler, args...] {
    handler->lpVtbl->Invoke(handler, args...);
    handler->lpVtbl->Release(handler);
  });
}

void fill_web_view(ICoreWebView2_2Vtbl& table) {
// The event name picks the table entries, the handler interface and the WebView member alike, so a
// member must be spelled exactly as its event.
#define VTX_EVENT(name)                                                             \
  table.add_##name = &add_event<ICoreWebView2##name##EventHandler, &WebView::name>; \
  table.remove_##name = &remove_event<ICoreWebView2##name##EventHandler, &WebView::name>;
  VTX_EVENT(NavigationStarting)
  VTX_EVENT(ContentLoading)
  VTX_EVENT(SourceChanged)
  VTX_EVENT(HistoryChanged)
  VTX_EVENT(NavigationCompleted)
  VTX_EVENT(NewWindowRequested)
  VTX_EVENT(DocumentTitleChanged)
  VTX_EVENT(ContainsFullScreenElementChanged)
  VTX_EVENT(WebMessageReceived)
  VTX_EVENT(WebResourceRequested)
  VTX_EVENT(WindowCloseRequested)
  VTX_EVENT(DOMContentLoaded)
#undef VTX_EVENT
  table.get_Settings = [](ICoreWebView2_2* face, ICoreWebView2Settings** settings) {
    return give(settings, self<WebView>(face)->settings->handed_out<ICoreWebView2Settings>());
  };
  table.get_Source = [](ICoreWebView2_2* face, LPWSTR* uri) {
    return give(uri, self<WebView>(face)->source);
  };
  table.get_DocumentTitle = [](ICoreWebView2_2*, LPWSTR* title) { return give(title, L""); };
  table.get_ContainsFullScreenElement = [](ICoreWebView2_2*, BOOL* full) {
    return give(full, FALSE);
  };
  table.get_Environment = [](ICoreWebView2_2* face, ICoreWebView2Environment** environment) {
    return give(environment,
                self<WebView>(face)->environment.handed_out<ICoreWebView2Environment>());
  };
  table.Navigate = [](ICoreWebView2_2* face, LPCWSTR uri) -> HRESULT {
    // A null URI is turned down before anything is recorded, so the log shows no such call.
    if (uri == nullptr) return E_INVALIDARG;
    record({{"call", "WebView.Navigate"}, {"uri", utf8(uri)}});
    auto* web_view = self<WebView>(face);
    // This reference keeps the web view alive until the posted navigation has run, even if the
    // caller lets go of it meanwhile. The closure gives it back.
    web_view->add_ref();
    // The URI is copied into a string because the caller's buffer need only last for this call.
    post([web_view, target = std::wstring(uri)] {
      web_view->navigate(target);
      web_view->release();
    });
    return S_OK;
  };
  table.AddScriptToExecuteOnDocumentCreated =
      [](ICoreWebView2_2*, LPCWSTR script,
         ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) -> HRESULT {
    // The script is logged but not run, and each registration completes with the same id,
    // "script".
    record({{"call", "WebView.AddScriptToExecuteOnDocumentCreated"}, {"script", utf8(script)}});
    complete(handler, S_OK, static_cast<LPCWSTR>(L"script"));
    return S_OK;
  };
  table.ExecuteScript = [](ICoreWebView2_2*, LPCWSTR script,
                           ICoreWebView2ExecuteScriptCompletedHandler* handler) -> HRESULT {
    record({{"call", "WebView.ExecuteScript"}, {"script", utf8(script)}});
    // No script runs here, so the result is the JSON text null whatever the script was.
    complete(handler, S_OK, static_cast<LPCWSTR>(L"null"));
    return S_OK;
  };
  table.AddWebResourceRequestedFilter = [](ICoreWebView2_2* face, LPCWSTR uri,
                                           COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) -> HRESULT {
    if (uri == nullptr) return E_INVALIDARG;
    record({{"call", "WebView.AddWebResourceRequestedFilter"},
            {"uri", utf8(uri)},
            {"context", static_cast<int>(context)}});
    // Filters add up in the order of the calls, and duplicates do no harm, since request_resource
    // only asks whether one of them matches.
    self<WebView>(face)->filters.emplace_back(uri, context);
    return S_OK;
  };
  table.Stop = [](ICoreWebView2_2*) -> HRESULT {
    record({{"call", "WebView.Stop"}});
    return S_OK;
  };
}

}  // namespace

// The web view holds a reference on its environment, which get_Environment hands out, so the
// environment can't go away first. The settings object is created along with the members.
WebView::WebView(Environment& environment)
    : Object("WebView", vtable<ICoreWebView2_2, ICoreWebView2_2Vtbl, fill_web_view>(),
             {&IID_ICoreWebView2, &IID_ICoreWebView2_2}),
      environment(environment) {
  environment.add_ref();
}

// Gives back the two references the web view holds: the one its settings were created with and the
// one taken on the environment.
WebView::~WebView() {
  settings->release();
  environment.release();
}

bool WebView::navigate(const std::wstring& uri) {
  // Ids start at 1, and both events of a navigation carry the same one, so a handler can pair
  // them. A cancelled navigation uses up its id too.
  const UINT64 id = ++navigations;
  auto* starting = new NavigationStartingArgs(uri, id);
  NavigationStarting.invoke(as<ICoreWebView2>(),
                            starting->as<ICoreWebView2NavigationStartingEventArgs>());
  // The answer is copied out before the release, which may destroy the arguments.
  const bool cancelled = starting->cancel != FALSE;
  starting->release();
  // The source changes before NavigationCompleted is raised, so a handler of that event that asks
  // for it gets the new URI. After a cancel it still gets the old one, and the event reports
  // failure.
  if (!cancelled) source = uri;
  auto* completed = new NavigationCompletedArgs(!cancelled, id);
  NavigationCompleted.invoke(as<ICoreWebView2>(),
                             completed->as<ICoreWebView2NavigationCompletedEventArgs>());
  completed->release();
  // Recorded only after the handlers have been invoked, so a test that sees this entry knows that
  // they have had the event.
  record({{"event", "NavigationCompleted"}, {"uri", utf8(uri.c_str())}, {"success", !cancelled}});
  return !cancelled;
}

// Plays a request for a document: a filter counts only if its pattern matches and its context is
// ALL or DOCUMENT. One for images alone, say, leaves the request unseen.
json WebView::request_resource(const std::wstring& uri) {
  const bool filtered = std::ranges::any_of(filters, [&](const auto& filter) {
    return matches(filter.first, uri) &&
           (filter.second == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL ||
            filter.second == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT);
  });
  // Without a filter for it the request goes to the network, and no handler hears of it.
  if (!filtered) return {{"handlers", 0}, {"response", nullptr}};
  auto* args = new ResourceRequestedArgs(uri);
  const int handlers = WebResourceRequested.invoke(
      as<ICoreWebView2>(), args->as<ICoreWebView2WebResourceRequestedEventArgs>());
  // The response is described while the arguments still exist. A null response here means that no
  // handler set one, even if the handler count is above zero.
  json answer = {{"handlers", handlers},
                 {"response", args->response ? args->response->describe() : json(nullptr)}};
  args->release();
  return answer;
}

// The flag is read on every message, so a change to the settings takes effect from the next
// message, without a new navigation.
json WebView::post_message(const std::wstring& source, const std::string& message) {
  // Without web messages the page has no window.chrome.webview.postMessage to call.
  if (!settings->flag("IsWebMessageEnabled")) return {{"handlers", 0}, {"disabled", true}};
  auto* args = new MessageArgs(source, message);
  const int handlers = WebMessageReceived.invoke(
      as<ICoreWebView2>(), args->as<ICoreWebView2WebMessageReceivedEventArgs>());
  args->release();
  return {{"handlers", handlers}};
}

json WebView::request_new_window(const std::wstring& uri) {
  auto* args = new NewWindowArgs(uri);
  NewWindowRequested.invoke(as<ICoreWebView2>(),
                            args->as<ICoreWebView2NewWindowRequestedEventArgs>());
  // Both answers are taken before the arguments are released. With neither set, opens is true;
  // either one alone makes it false.
  const bool handled = args->handled != FALSE;
  const bool given = args->new_window != nullptr;
  args->release();
  // Unless a handler handled the request or gave a web view for it, the runtime opens a
  // window of its own.
  return {{"handled", handled}, {"newWindow", given}, {"opens", !handled && !given}};
}

// ----- The controller, which places the web view in its parent window.

namespace {

// Only the visibility change and Close are logged. Bounds, zoom and parent window are just stored
// for the matching getters, so a test can't find them in the log.
void fill_controller(ICoreWebView2ControllerVtbl& table) {
  table.get_IsVisible = [](ICoreWebView2Controller* face, BOOL* visible) {
    return give(visible, self<Controller>(face)->visible);
  };
  table.put_IsVisible = [](ICoreWebView2Controller* face, BOOL visible) {
    record({{"call", "Controller.put_IsVisible"}, {"value", visible != FALSE}});
    self<Controller>(face)->visible = visible;
    return S_OK;
  };
  table.get_Bounds = [](ICoreWebView2Controller* face, RECT* bounds) {
    return give(bounds, self<Controller>(face)->bounds);
  };
  table.put_Bounds = [](ICoreWebView2Controller* face, RECT bounds) {
    self<Controller>(face)->bounds = bounds;
    return S_OK;
  };
  table.get_ZoomFactor = [](ICoreWebView2Controller* face, double* zoom) {
    return give(zoom, self<Controller>(face)->zoom);
  };
  table.put_ZoomFactor = [](ICoreWebView2Controller* face, double zoom) {
    self<Controller>(face)->zoom = zoom;
    return S_OK;
  };
  // Focus and position notices succeed without changing any state.
  table.MoveFocus = [](ICoreWebView2Controller*, COREWEBVIEW2_MOVE_FOCUS_REASON) { return S_OK; };
  table.NotifyParentWindowPositionChanged = [](ICoreWebView2Controller*) { return S_OK; };
  table.get_ParentWindow = [](ICoreWebView2Controller* face, HWND* parent) {
    return give(parent, self<Controller>(face)->parent);
  };
  table.put_ParentWindow = [](ICoreWebView2Controller* face, HWND parent) {
    self<Controller>(face)->parent = parent;
    return S_OK;
  };
  // Close is only logged: it releases nothing, and the lifetime of the controller and its web view
  // still rests on their reference counts.
  table.Close = [](ICoreWebView2Controller*) -> HRESULT {
    record({{"call", "Controller.Close"}});
    return S_OK;
  };
  table.get_CoreWebView2 = [](ICoreWebView2Controller* face, ICoreWebView2** web_view) {
    return give(web_view, self<Controller>(face)->web_view.handed_out<ICoreWebView2>());
  };
}

}  // namespace

// Takes its own reference on the web view, which the destructor gives back, so the web view lives
// at least as long as its controller.
Controller::Controller(WebView& web_view, HWND parent)
    : Object("Controller",
             vtable<ICoreWebView2Controller, ICoreWebView2ControllerVtbl, fill_controller>(),
             {&IID_ICoreWebView2Controller}),
      web_view(web_view),
      parent(parent) {
  web_view.add_ref();
}

// ----- The environment, which makes controllers and responses.

namespace {

void fill_environment(ICoreWebView2EnvironmentVtbl& table) {
  table.CreateCoreWebView2Controller =
      [](ICoreWebView2Environment* face, HWND parent,
         ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) -> HRESULT {
    record({{"call", "Environment.CreateCoreWebView2Controller"}});
    // Here the call is already in the log when a missing handler is turned down, unlike a null URI
    // in Navigate.
    if (handler == nullptr) return E_POINTER;
    auto* environment = self<Environment>(face);
    // The environment and the handler are both used after this call has returned, so each is held
    // until the posted work is done.
    environment->add_ref();
    handler->lpVtbl->AddRef(handler);
    post([environment, parent, handler] {
      auto* web_view = new WebView(*environment);
      // Set before the handler runs, so that the web view can already be found through
      // current_web_view during the handler.
      current = web_view;
      auto* controller = new Controller(*web_view, parent);
      // The controller now holds the web view, so the reference from its creation can go.
      web_view->release();
      handler->lpVtbl->Invoke(handler, S_OK, controller->as<ICoreWebView2Controller>());
      // Drops the creation reference. A handler that wants to keep the controller must have added
      // its own by now.
      controller->release();
      handler->lpVtbl->Release(handler);
      environment->release();
    });
    return S_OK;
  };
  table.CreateWebResourceResponse = [](ICoreWebView2Environment*, IStream* content, int status,
                                       LPCWSTR reason, LPCWSTR headers,
                                       ICoreWebView2WebResourceResponse** response) -> HRESULT {
    // The new response's first reference passes to the caller, who has to release it. A missing
    // reason or header text is replaced by an empty one.
    if (response == nullptr) return E_POINTER;
    *response = (new Response(content, status, reason ? reason : L"", headers ? headers : L""))
                    ->as<ICoreWebView2WebResourceResponse>();
    return S_OK;
  };
  table.get_BrowserVersionString = [](ICoreWebView2Environment*, LPWSTR* version) {
    return give(version, kBrowserVersion);
  };
}

}  // namespace

Environment::Environment()
    : Object("Environment",
             vtable<ICoreWebView2Environment, ICoreWebView2EnvironmentVtbl, fill_environment>(),
             {&IID_ICoreWebView2Environment}) {}

// Lends the pointer without adding a reference. It stays null until the posted part of
// CreateCoreWebView2Controller has run, not merely until that call returns, and a later creation
// replaces it.
WebView* current_web_view() {
  return current;
}

}  // namespace stand_in
