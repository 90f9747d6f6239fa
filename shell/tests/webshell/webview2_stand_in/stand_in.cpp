// A stand-in for WebView2's runtime, for tests where none can run (Wine): built as
// WebView2Loader.dll, it implements the part of the environment, the controller, the web
// view, its settings and the event arguments that wx's Edge web view and the shell's glue
// call, as WebView2's documentation describes them, records each call, and raises events when
// the test asks (channel.hpp):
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
#include "com_object.hpp"
// The COM plumbing first: it sets the C form of the interfaces.
#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "channel.hpp"

namespace stand_in {
namespace {

using nlohmann::json;

// Both the loader's version entry point and get_BrowserVersionString give this text, so a caller
// that compares the two sees one runtime.
const std::wstring kBrowserVersion = L"0.0.0.0 stand-in";

// A null text gives an empty string, so optional arguments can be recorded without a check. The
// length of -1 makes the conversion count the terminating NUL: for L"ab" the first call returns 3,
// the string is made 2 long, and the second call's NUL lands on the string's own terminator.
std::string utf8(const wchar_t* text) {
  if (text == nullptr) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? size - 1 : 0, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

// The reverse of utf8, with the same reckoning of the terminator. The input is read as a C string,
// so the result ends at the first NUL in the text.
std::wstring wide(const std::string& text) {
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring out(size > 0 ? size - 1 : 0, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), size);
  return out;
}

// Encodes three bytes at a time into four digits, most significant bits first. The body of a
// response can hold bytes that are not UTF-8, which JSON text cannot carry as they are.
std::string base64(const std::string& bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    const std::size_t left = std::min<std::size_t>(3, bytes.size() - at);
    // Missing bytes of the last group count as zero, but their digits are replaced by '=' below.
    // For the single byte 'A' (0x41) the group is 0x410000.
    std::uint32_t group = 0;
    for (std::size_t i = 0; i < 3; ++i) {
      group = group << 8 | (i < left ? static_cast<unsigned char>(bytes[at + i]) : 0);
    }
    for (std::size_t i = 0; i < 4; ++i) {
      // With `left` bytes present, left + 1 digits carry data. For 'A', left is 1: digits 0 and 1
      // are both 16, 'Q', and the other two are padding, so the result is "QQ==".
      out += i <= left ? kDigits[group >> (18 - 6 * i) & 63] : '=';
    }
  }
  return out;
}

// Reads the whole stream, however far it was read before, and leaves its position at the end. A
// null stream gives no bytes, and a read that fails ends the loop with what was read until then.
std::string read_stream(IStream* stream) {
  std::string bytes;
  if (stream == nullptr) return bytes;
  LARGE_INTEGER start{};
  // A handler may have written the content through this same stream, leaving the position at its
  // end; without the seek the body would then come out empty.
  stream->lpVtbl->Seek(stream, start, STREAM_SEEK_SET, nullptr);
  char buffer[16384];
  ULONG got = 0;
  // A short read still counts as success, so the end shows only as a read of no bytes.
  while (SUCCEEDED(stream->lpVtbl->Read(stream, buffer, sizeof buffer, &got)) && got > 0) {
    bytes.append(buffer, got);
  }
  return bytes;
}

// Whether `uri` matches a resource filter, in which '*' stands for any run of characters.
bool matches(std::wstring_view pattern, std::wstring_view uri) {
  // Each call settles the text up to the first star and leaves the rest of the pattern to a
  // recursive call. A pattern without a star must equal the whole URI, so a prefix alone does not
  // match.
  const auto star = pattern.find(L'*');
  if (star == std::wstring_view::npos) return pattern == uri;
  if (!uri.starts_with(pattern.substr(0, star))) return false;
  for (std::size_t at = star; at <= uri.size(); ++at) {
    if (matches(pattern.substr(star + 1), uri.substr(at))) return true;
  }
  return false;
}

// One vtable per interface, made on first use.
template <class I, class Vtable, auto fill>
const Vtable* vtable() {
  // vtable_of makes the complete table first and `fill` then overwrites the slots implemented
  // here, so the order matters. As `fill` is a template argument, each filling function has a
  // static table of its own, which lives as long as the module and can be shared by all objects of
  // the class.
  static const Vtable table = [] {
    Vtable made = vtable_of<I, Vtable>();
    fill(made);
    return made;
  }();
  return &table;
}

// A string out parameter.
HRESULT give(LPWSTR* out, const std::wstring& text) {
  // Checked before the copy is made, as nothing could take ownership of the copy afterwards.
  if (out == nullptr) return E_POINTER;
  *out = co_task_copy(text);
  return *out == nullptr ? E_OUTOFMEMORY : S_OK;
}

// For flags, numbers, structures and interface pointers. T is deduced from both arguments and must
// agree, so a wide literal given to an LPWSTR* does not fit here and goes to the string overload,
// which copies it. An interface pointer is stored as it is: the caller of `give` must already have
// taken the reference that goes with it.
template <class T>
HRESULT give(T* out, T value) {
  if (out == nullptr) return E_POINTER;
  *out = value;
  return S_OK;
}

// ----- Settings: every flag starts as the runtime's default, TRUE.

template <std::size_t N>
struct Name {
  // A public array in a class with a constexpr constructor can be a template argument, which a
  // string literal cannot be directly. N counts the terminating NUL, so `text` is a C string.
  char text[N];
  constexpr Name(const char (&from)[N]) { std::copy_n(from, N, text); }
};

// Keeps the flags by the names that VTX_FLAG spells, and only those that were put. WebView reads
// its own settings through the same `flag`, so a name used there must match the macro's spelling
// exactly: an unknown name is no error but reads as TRUE.
class Settings final : public Object {
 public:
  Settings();
  BOOL flag(std::string_view name) const {
    const auto found = flags_.find(name);
    return found == flags_.end() ? TRUE : found->second;
  }
  void set(std::string_view name, BOOL value) { flags_.insert_or_assign(std::string(name), value); }

 private:
  // The transparent comparison lets `flag` look up a string_view without building a string.
  std::map<std::string, BOOL, std::less<>> flags_;
};

// A method in a C vtable receives only its interface pointer and its declared arguments, so the
// flag's name has to be part of the function itself: each name makes a function of its own.
template <Name N>
HRESULT STDMETHODCALLTYPE get_flag(ICoreWebView2Settings* face, BOOL* value) {
  return give(value, self<Settings>(face)->flag(N.text));
}

template <Name N>
HRESULT STDMETHODCALLTYPE put_flag(ICoreWebView2Settings* face, BOOL value) {
  // The record holds a plain true or false whatever nonzero value was given, while the value
  // stored for get_flag is the one the caller passed.
  record({{"call", std::string("Settings.put_") + N.text}, {"value", value != FALSE}});
  self<Settings>(face)->set(N.text, value);
  return S_OK;
}

void fill_settings(ICoreWebView2SettingsVtbl& table) {
// One name yields both the table's members and the key: IsScriptEnabled sets get_IsScriptEnabled
// to get_flag<"IsScriptEnabled">, and put_IsScriptEnabled likewise.
#define VTX_FLAG(name)                  \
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

// Defined only here because the vtable needs fill_settings, which needs the accessors, which need
// the complete class. The other classes below are laid out in the same order for the same reason.
Settings::Settings()
    : Object("Settings", vtable<ICoreWebView2Settings, ICoreWebView2SettingsVtbl, fill_settings>(),
             {&IID_ICoreWebView2Settings}) {}

// ----- A resource request and the response a handler gives it.

class Request final : public Object {
 public:
  explicit Request(std::wstring uri);
  const std::wstring uri;
};

// The lambdas capture nothing, so they convert to the plain function pointers that the C table
// holds; all state is reached through `face`, which `self` turns back into the object.
void fill_request(ICoreWebView2WebResourceRequestVtbl& table) {
  table.get_Uri = [](ICoreWebView2WebResourceRequest* face, LPWSTR* uri) {
    return give(uri, self<Request>(face)->uri);
  };
  // Requests raised by the test carry only a URI, so the method is the same for each.
  table.get_Method = [](ICoreWebView2WebResourceRequest*, LPWSTR* method) {
    return give(method, L"GET");
  };
}

Request::Request(std::wstring uri)
    : Object("WebResourceRequest",
             vtable<ICoreWebView2WebResourceRequest, ICoreWebView2WebResourceRequestVtbl,
                    fill_request>(),
             {&IID_ICoreWebView2WebResourceRequest}),
      uri(std::move(uri)) {}

// What a handler answers a request with. It holds a reference to the content stream from
// construction to destruction, so the body can be read after the handler has released its own.
class Response final : public Object {
 public:
  Response(IStream* content, int status, std::wstring reason, std::wstring headers);
  ~Response() override {
    if (content != nullptr) content->lpVtbl->Release(content);
  }
  // Makes the "response" part of the answer to the test. It may be called again, since read_stream
  // starts over each time; without content the body is an empty string.
  json describe() const {
    return {{"status", status},
            {"reason", utf8(reason.c_str())},
            {"headers", utf8(headers.c_str())},
            {"body", base64(read_stream(content))}};
  }

  // May be null, for a response without a body.
  IStream* const content;
  const int status;
  const std::wstring reason;
  const std::wstring headers;
};

void fill_response(ICoreWebView2WebResourceResponseVtbl& table) {
  table.get_StatusCode = [](ICoreWebView2WebResourceResponse* face, int* status) {
    return give(status, self<Response>(face)->status);
  };
}

Response::Response(IStream* content, int status, std::wstring reason, std::wstring headers)
    : Object("WebResourceResponse",
             vtable<ICoreWebView2WebResourceResponse, ICoreWebView2WebResourceResponseVtbl,
                    fill_response>(),
             {&IID_ICoreWebView2WebResourceResponse}),
      content(content),
      status(status),
      reason(std::move(reason)),
      headers(std::move(headers)) {
  if (content != nullptr) content->lpVtbl->AddRef(content);
}

// Lives for one raised request. It owns the request it makes and holds a reference to the response
// that a handler puts, which request_resource describes before it releases these arguments.
class ResourceRequestedArgs final : public Object {
 public:
  explicit ResourceRequestedArgs(std::wstring uri);
  ~ResourceRequestedArgs() override {
    request->release();
    if (response != nullptr) response->release();
  }
  Request* const request;
  // Stays null until a handler puts a response, and is null again if a handler puts null.
  Response* response = nullptr;
};

void fill_resource_requested(ICoreWebView2WebResourceRequestedEventArgsVtbl& table) {
  table.get_Request = [](ICoreWebView2WebResourceRequestedEventArgs* face,
                         ICoreWebView2WebResourceRequest** request) {
    // handed_out, not `as`: an interface pointer returned through an out parameter carries a
    // reference that the caller releases.
    return give(request,
                self<ResourceRequestedArgs>(face)->request->handed_out<ICoreWebView2WebResourceRequest>());
  };
  table.put_Response = [](ICoreWebView2WebResourceRequestedEventArgs* face,
                          ICoreWebView2WebResourceResponse* given) -> HRESULT {
    auto* args = self<ResourceRequestedArgs>(face);
    // Only responses that the environment made can be given.
    Response* response = given == nullptr ? nullptr : self<Response>(given);
    // The new reference is taken before the old one is dropped. If a handler puts the same
    // response twice and these arguments hold the last reference, releasing first would destroy
    // the object that is about to be stored.
    if (response != nullptr) response->add_ref();
    if (args->response != nullptr) args->response->release();
    args->response = response;
    return S_OK;
  };
  // Agrees with request_resource, which lets a request through only for filters on documents or on
  // all contexts. A change to one needs the same change to the other.
  table.get_ResourceContext = [](ICoreWebView2WebResourceRequestedEventArgs*,
                                 COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) {
    return give(context, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT);
  };
}

ResourceRequestedArgs::ResourceRequestedArgs(std::wstring uri)
    : Object("WebResourceRequestedEventArgs",
             vtable<ICoreWebView2WebResourceRequestedEventArgs,
                    ICoreWebView2WebResourceRequestedEventArgsVtbl, fill_resource_requested>(),
             {&IID_ICoreWebView2WebResourceRequestedEventArgs}),
      request(new Request(std::move(uri))) {}

// ----- A message that a document posted.

class MessageArgs final : public Object {
 public:
  // The source is kept in UTF-16, as the interface gives it, and the message in UTF-8, as the JSON
  // library takes it; the message is converted at each read.
  MessageArgs(std::wstring source, std::string message);
  const std::wstring source;
  const std::string message;
};

void fill_message(ICoreWebView2WebMessageReceivedEventArgsVtbl& table) {
  table.get_Source = [](ICoreWebView2WebMessageReceivedEventArgs* face, LPWSTR* source) {
    return give(source, self<MessageArgs>(face)->source);
  };
  // A text posted with postMessage arrives as a JSON string.
  table.get_WebMessageAsJson = [](ICoreWebView2WebMessageReceivedEventArgs* face, LPWSTR* json_text) {
    // Going through json adds the quotes and escapes: the message a"b is given as "a\"b", quotes
    // included.
    return give(json_text, wide(json(self<MessageArgs>(face)->message).dump()));
  };
  // Gives the text as posted, without quotes or escapes. It has no failure for messages that are
  // not text, since the test's messages are all strings.
  table.TryGetWebMessageAsString = [](ICoreWebView2WebMessageReceivedEventArgs* face,
                                      LPWSTR* text) {
    return give(text, wide(self<MessageArgs>(face)->message));
  };
}

MessageArgs::MessageArgs(std::wstring source, std::string message)
    : Object("WebMessageReceivedEventArgs",
             vtable<ICoreWebView2WebMessageReceivedEventArgs,
                    ICoreWebView2WebMessageReceivedEventArgsVtbl, fill_message>(),
             {&IID_ICoreWebView2WebMessageReceivedEventArgs}),
      source(std::move(source)),
      message(std::move(message)) {}

// ----- A navigation of the top-level document.

class NavigationStartingArgs final : public Object {
 public:
  // The id is the one that the matching NavigationCompletedArgs carries, so that a handler can
  // pair the two events.
  NavigationStartingArgs(std::wstring uri, UINT64 id);
  const std::wstring uri;
  const UINT64 id;
  // Shared by the handlers of one event: a later one can read it and overwrite it, and `navigate`
  // looks only at the value left after all have run.
  BOOL cancel = FALSE;
};

void fill_navigation_starting(ICoreWebView2NavigationStartingEventArgsVtbl& table) {
  table.get_Uri = [](ICoreWebView2NavigationStartingEventArgs* face, LPWSTR* uri) {
    return give(uri, self<NavigationStartingArgs>(face)->uri);
  };
  table.get_IsUserInitiated = [](ICoreWebView2NavigationStartingEventArgs*, BOOL* user) {
    return give(user, FALSE);
  };
  table.get_IsRedirected = [](ICoreWebView2NavigationStartingEventArgs*, BOOL* redirected) {
    return give(redirected, FALSE);
  };
  table.get_Cancel = [](ICoreWebView2NavigationStartingEventArgs* face, BOOL* cancel) {
    return give(cancel, self<NavigationStartingArgs>(face)->cancel);
  };
  table.put_Cancel = [](ICoreWebView2NavigationStartingEventArgs* face, BOOL cancel) {
    self<NavigationStartingArgs>(face)->cancel = cancel;
    return S_OK;
  };
  table.get_NavigationId = [](ICoreWebView2NavigationStartingEventArgs* face, UINT64* id) {
    return give(id, self<NavigationStartingArgs>(face)->id);
  };
}

NavigationStartingArgs::NavigationStartingArgs(std::wstring uri, UINT64 id)
    : Object("NavigationStartingEventArgs",
             vtable<ICoreWebView2NavigationStartingEventArgs,
                    ICoreWebView2NavigationStartingEventArgsVtbl, fill_navigation_starting>(),
             {&IID_ICoreWebView2NavigationStartingEventArgs}),
      uri(std::move(uri)),
      id(id) {}

// The outcome of a navigation, fixed when it is made. Failure here means one thing, that
// NavigationStarting was cancelled, and get_WebErrorStatus derives the status from that flag
// alone.
class NavigationCompletedArgs final : public Object {
 public:
  NavigationCompletedArgs(bool success, UINT64 id);
  const BOOL success;
  const UINT64 id;
};

void fill_navigation_completed(ICoreWebView2NavigationCompletedEventArgsVtbl& table) {
  table.get_IsSuccess = [](ICoreWebView2NavigationCompletedEventArgs* face, BOOL* success) {
    return give(success, self<NavigationCompletedArgs>(face)->success);
  };
  // A navigation cancelled in NavigationStarting ends so.
  table.get_WebErrorStatus = [](ICoreWebView2NavigationCompletedEventArgs* face,
                                COREWEBVIEW2_WEB_ERROR_STATUS* status) {
    return give(status, self<NavigationCompletedArgs>(face)->success
                            ? COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN
                            : COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
  };
  table.get_NavigationId = [](ICoreWebView2NavigationCompletedEventArgs* face, UINT64* id) {
    return give(id, self<NavigationCompletedArgs>(face)->id);
  };
}

NavigationCompletedArgs::NavigationCompletedArgs(bool success, UINT64 id)
    : Object("NavigationCompletedEventArgs",
             vtable<ICoreWebView2NavigationCompletedEventArgs,
                    ICoreWebView2NavigationCompletedEventArgsVtbl, fill_navigation_completed>(),
             {&IID_ICoreWebView2NavigationCompletedEventArgs}),
      success(success ? TRUE : FALSE),
      id(id) {}

// ----- A page's request for a new window.

class NewWindowArgs final : public Object {
 public:
  // Collects what the handlers decide about one request; request_new_window reads `handled` and
  // `new_window` once they have returned.
  explicit NewWindowArgs(std::wstring uri);
  ~NewWindowArgs() override {
    if (new_window != nullptr) new_window->lpVtbl->Release(new_window);
  }
  const std::wstring uri;
  BOOL handled = FALSE;
  // Holds a reference while set, released in the destructor or when another window takes its
  // place.
  ICoreWebView2* new_window = nullptr;
};

void fill_new_window(ICoreWebView2NewWindowRequestedEventArgsVtbl& table) {
  table.get_Uri = [](ICoreWebView2NewWindowRequestedEventArgs* face, LPWSTR* uri) {
    return give(uri, self<NewWindowArgs>(face)->uri);
  };
  // Reported as a user's act, unlike navigations, which report FALSE.
  table.get_IsUserInitiated = [](ICoreWebView2NewWindowRequestedEventArgs*, BOOL* user) {
    return give(user, TRUE);
  };
  table.put_Handled = [](ICoreWebView2NewWindowRequestedEventArgs* face, BOOL handled) {
    self<NewWindowArgs>(face)->handled = handled;
    return S_OK;
  };
  table.get_Handled = [](ICoreWebView2NewWindowRequestedEventArgs* face, BOOL* handled) {
    return give(handled, self<NewWindowArgs>(face)->handled);
  };
  table.put_NewWindow = [](ICoreWebView2NewWindowRequestedEventArgs* face,
                           ICoreWebView2* window) -> HRESULT {
    auto* args = self<NewWindowArgs>(face);
    // As in put_Response, the reference is taken before the old one is released, so that putting
    // the same window again cannot destroy it.
    if (window != nullptr) window->lpVtbl->AddRef(window);
    if (args->new_window != nullptr) args->new_window->lpVtbl->Release(args->new_window);
    args->new_window = window;
    return S_OK;
  };
}

NewWindowArgs::NewWindowArgs(std::wstring uri)
    : Object("NewWindowRequestedEventArgs",
             vtable<ICoreWebView2NewWindowRequestedEventArgs,
                    ICoreWebView2NewWindowRequestedEventArgsVtbl, fill_new_window>(),
             {&IID_ICoreWebView2NewWindowRequestedEventArgs}),
      uri(std::move(uri)) {}

// ----- The web view.

class Environment;

// Holds the state that the interface's methods and the test's commands share: the handlers, the
// filters, the settings and the current source. It keeps its environment alive and owns its
// settings. The methods below raise events synchronously and return once the handlers have run; it
// is the callers that defer them, as Navigate does with `post`.
class WebView final : public Object {
 public:
  explicit WebView(Environment& environment);
  ~WebView() override;

  // The runtime's sequence for a top-level navigation: NavigationStarting, then, unless a
  // handler cancelled, the new source; NavigationCompleted either way. Whether it went on.
  bool navigate(const std::wstring& uri);
  json request_resource(const std::wstring& uri);
  json post_message(const std::wstring& source, const std::string& message);
  json request_new_window(const std::wstring& uri);

  Environment& environment;
  // Made with one reference, which belongs to the web view and is released in its destructor;
  // get_Settings hands out further ones.
  Settings* const settings = new Settings;
  // Empty until the first navigation that no handler cancels.
  std::wstring source;
  // Filters are only ever added. Adding one twice is harmless, since request_resource asks merely
  // whether any filter matches.
  std::vector<std::pair<std::wstring, COREWEBVIEW2_WEB_RESOURCE_CONTEXT>> filters;
  // Counts cancelled navigations too, so no id is used twice by one web view.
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

// The web view that the one controller made; the test's commands go to it.
WebView* current_web_view = nullptr;

class Environment final : public Object {
 public:
  Environment();
};

// The member pointer is a template argument, so each event gets its own plain function for the
// table, and `handler` has the type that this event's list takes.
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
  // Callers may pass no handler when they do not care about the outcome; the call itself is still
  // recorded by its method.
  if (handler == nullptr) return;
  handler->lpVtbl->AddRef(handler);
  // The arguments are captured by value, but a string argument is only a pointer. It must stay
  // valid until the task runs, which the literals passed below do.
  post([handler, args...] {
    handler->lpVtbl->Invoke(handler, args...);
    handler->lpVtbl->Release(handler);
  });
}

void fill_web_view(ICoreWebView2_2Vtbl& table) {
// The name must be spelled alike in three places: the table's add_ and remove_ members, the SDK's
// handler interface and the member of WebView.
#define VTX_EVENT(name)                                                                    \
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
    // Refused before std::wstring is built from it below, which must not be given a null pointer.
    if (uri == nullptr) return E_INVALIDARG;
    record({{"call", "WebView.Navigate"}, {"uri", utf8(uri)}});
    auto* web_view = self<WebView>(face);
    // The caller may release its last reference before the task runs, so the task holds one of its
    // own and drops it after navigating.
    web_view->add_ref();
    // The URI is copied into the task, because the caller's buffer need not outlive this call.
    // Deferring also means that Navigate returns before any of its handlers is called, so the
    // caller can finish its own setup first.
    post([web_view, target = std::wstring(uri)] {
      web_view->navigate(target);
      web_view->release();
    });
    return S_OK;
  };
  table.AddScriptToExecuteOnDocumentCreated =
      [](ICoreWebView2_2*, LPCWSTR script,
         ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) -> HRESULT {
    record({{"call", "WebView.AddScriptToExecuteOnDocumentCreated"}, {"script", utf8(script)}});
    // The script is recorded, not run. Each call completes with the same id, so ids do not tell
    // two scripts apart.
    complete(handler, S_OK, static_cast<LPCWSTR>(L"script"));
    return S_OK;
  };
  table.ExecuteScript = [](ICoreWebView2_2*, LPCWSTR script,
                           ICoreWebView2ExecuteScriptCompletedHandler* handler) -> HRESULT {
    record({{"call", "WebView.ExecuteScript"}, {"script", utf8(script)}});
    // The runtime gives a script's result as JSON, and L"null" is the JSON for a script that
    // yields nothing. A caller that waits for a value gets this one for any script.
    complete(handler, S_OK, static_cast<LPCWSTR>(L"null"));
    return S_OK;
  };
  table.AddWebResourceRequestedFilter = [](ICoreWebView2_2* face, LPCWSTR uri,
                                           COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) -> HRESULT {
    if (uri == nullptr) return E_INVALIDARG;
    record({{"call", "WebView.AddWebResourceRequestedFilter"},
            {"uri", utf8(uri)},
            {"context", static_cast<int>(context)}});
    // The URI is copied into the list, so the caller's string may go away.
    self<WebView>(face)->filters.emplace_back(uri, context);
    return S_OK;
  };
  table.Stop = [](ICoreWebView2_2*) -> HRESULT {
    record({{"call", "WebView.Stop"}});
    return S_OK;
  };
}

// One table serves both interface ids: ICoreWebView2_2 extends ICoreWebView2, so its table begins
// with the slots of the older interface.
WebView::WebView(Environment& environment)
    : Object("WebView", vtable<ICoreWebView2_2, ICoreWebView2_2Vtbl, fill_web_view>(),
             {&IID_ICoreWebView2, &IID_ICoreWebView2_2}),
      environment(environment) {
  // Paired with the release in the destructor. The member is a reference, so the environment must
  // outlive every use of it, get_Environment among them.
  environment.add_ref();
}

WebView::~WebView() {
  settings->release();
  environment.release();
}

bool WebView::navigate(const std::wstring& uri) {
  const UINT64 id = ++navigations;
  auto* starting = new NavigationStartingArgs(uri, id);
  NavigationStarting.invoke(as<ICoreWebView2>(),
                            starting->as<ICoreWebView2NavigationStartingEventArgs>());
  // Read before the release, which may destroy the arguments.
  const bool cancelled = starting->cancel != FALSE;
  starting->release();
  // Set before NavigationCompleted is raised, so that a handler which asks for the source there
  // sees the new one. After a cancelled navigation it still sees the old one.
  if (!cancelled) source = uri;
  auto* completed = new NavigationCompletedArgs(!cancelled, id);
  NavigationCompleted.invoke(as<ICoreWebView2>(),
                             completed->as<ICoreWebView2NavigationCompletedEventArgs>());
  completed->release();
  // Recorded after the handlers have returned: a test that waits for this line knows that they
  // have run, and finds whatever they recorded above it.
  record({{"event", "NavigationCompleted"}, {"uri", utf8(uri.c_str())}, {"success", !cancelled}});
  return !cancelled;
}

json WebView::request_resource(const std::wstring& uri) {
  const bool filtered = std::ranges::any_of(filters, [&](const auto& filter) {
    return matches(filter.first, uri) &&
           (filter.second == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL ||
            filter.second == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT);
  });
  // Without a filter for it the request goes to the network, and no handler hears of it.
  if (!filtered) return {{"handlers", 0}, {"response", nullptr}};
  auto* args = new ResourceRequestedArgs(uri);
  // All the handlers share one set of arguments, so the response put last is the one described.
  // The count can be above zero with a null response, when handlers ran but none put one.
  const int handlers = WebResourceRequested.invoke(
      as<ICoreWebView2>(), args->as<ICoreWebView2WebResourceRequestedEventArgs>());
  // Described before the release below, which may drop the last reference to the response and its
  // stream.
  json answer = {{"handlers", handlers},
                 {"response", args->response ? args->response->describe() : json(nullptr)}};
  args->release();
  return answer;
}

json WebView::post_message(const std::wstring& source, const std::string& message) {
  // Without web messages the page has no window.chrome.webview.postMessage to call.
  if (!settings->flag("IsWebMessageEnabled")) return {{"handlers", 0}, {"disabled", true}};
  // The source is whatever the command says, not the web view's own, so a test can post as a page
  // from any origin and see whether the handler accepts it.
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
  // Both answers are taken before the release, which also drops the reference to the window that a
  // handler gave. Without handlers both are false and "opens" is true; with `handled` set and no
  // window, "opens" is false.
  const bool handled = args->handled != FALSE;
  const bool given = args->new_window != nullptr;
  args->release();
  // Unless a handler handled the request or gave a web view for it, the runtime opens a
  // window of its own.
  return {{"handled", handled}, {"newWindow", given}, {"opens", !handled && !given}};
}

// ----- The controller, which places the web view in its parent window.

class Controller final : public Object {
 public:
  // Takes a reference to the web view, released in the destructor, so the web view lives at least
  // as long as its controller. The rest is plain state that the getters give back as it was put;
  // nothing is drawn or moved in the parent window.
  Controller(WebView& web_view, HWND parent);
  ~Controller() override { web_view.release(); }
  WebView& web_view;
  HWND parent;
  BOOL visible = TRUE;
  RECT bounds{};
  double zoom = 1.0;
};

void fill_controller(ICoreWebView2ControllerVtbl& table) {
  table.get_IsVisible = [](ICoreWebView2Controller* face, BOOL* visible) {
    return give(visible, self<Controller>(face)->visible);
  };
  table.put_IsVisible = [](ICoreWebView2Controller* face, BOOL visible) {
    // Visibility is recorded for the test; bounds, zoom and parent are only stored, and show
    // through their getters.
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
  // Accepted without effect, as there is no real window whose focus or position could change.
  table.MoveFocus = [](ICoreWebView2Controller*, COREWEBVIEW2_MOVE_FOCUS_REASON) { return S_OK; };
  table.NotifyParentWindowPositionChanged = [](ICoreWebView2Controller*) { return S_OK; };
  table.get_ParentWindow = [](ICoreWebView2Controller* face, HWND* parent) {
    return give(parent, self<Controller>(face)->parent);
  };
  table.put_ParentWindow = [](ICoreWebView2Controller* face, HWND parent) {
    self<Controller>(face)->parent = parent;
    return S_OK;
  };
  table.Close = [](ICoreWebView2Controller*) -> HRESULT {
    record({{"call", "Controller.Close"}});
    return S_OK;
  };
  table.get_CoreWebView2 = [](ICoreWebView2Controller* face, ICoreWebView2** web_view) {
    return give(web_view, self<Controller>(face)->web_view.handed_out<ICoreWebView2>());
  };
}

Controller::Controller(WebView& web_view, HWND parent)
    : Object("Controller",
             vtable<ICoreWebView2Controller, ICoreWebView2ControllerVtbl, fill_controller>(),
             {&IID_ICoreWebView2Controller}),
      web_view(web_view),
      parent(parent) {
  web_view.add_ref();
}

// ----- The environment, which makes controllers and responses.

void fill_environment(ICoreWebView2EnvironmentVtbl& table) {
  table.CreateCoreWebView2Controller =
      [](ICoreWebView2Environment* face, HWND parent,
         ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) -> HRESULT {
    record({{"call", "Environment.CreateCoreWebView2Controller"}});
    // Without a handler the controller could reach nobody, so none is made. The call has already
    // been recorded by then.
    if (handler == nullptr) return E_POINTER;
    auto* environment = self<Environment>(face);
    // The task runs after this call has returned, when the caller may have released both the
    // environment and the handler; each is held until the task's end.
    environment->add_ref();
    handler->lpVtbl->AddRef(handler);
    post([environment, parent, handler] {
      // The new web view starts with one reference and the controller adds its own, so the release
      // after that leaves the controller as its owner.
      auto* web_view = new WebView(*environment);
      // Commands go to the web view made last: a second controller would take them over from the
      // first.
      current_web_view = web_view;
      auto* controller = new Controller(*web_view, parent);
      web_view->release();
      // The handler is lent the controller and must add a reference during this call to keep it.
      // Otherwise the release that follows destroys the controller, and with it the hold on the
      // web view.
      handler->lpVtbl->Invoke(handler, S_OK, controller->as<ICoreWebView2Controller>());
      controller->release();
      handler->lpVtbl->Release(handler);
      environment->release();
    });
    return S_OK;
  };
  // The new response's only reference passes to the caller, so there is no release here. A null
  // reason or header text becomes empty, since std::wstring cannot be built from null, and null
  // content is allowed.
  table.CreateWebResourceResponse = [](ICoreWebView2Environment*, IStream* content, int status,
                                       LPCWSTR reason, LPCWSTR headers,
                                       ICoreWebView2WebResourceResponse** response) -> HRESULT {
    if (response == nullptr) return E_POINTER;
    *response = (new Response(content, status, reason ? reason : L"", headers ? headers : L""))
                    ->as<ICoreWebView2WebResourceResponse>();
    return S_OK;
  };
  table.get_BrowserVersionString = [](ICoreWebView2Environment*, LPWSTR* version) {
    return give(version, kBrowserVersion);
  };
}

Environment::Environment()
    : Object("Environment",
             vtable<ICoreWebView2Environment, ICoreWebView2EnvironmentVtbl, fill_environment>(),
             {&IID_ICoreWebView2Environment}) {}

// ----- The test's commands, on the web view's thread.

json handle(const json& command) {
  const std::string raise = command.value("raise", "");
  json answer;
  // The controller is made in a posted task, so a command can arrive before there is a web view to
  // raise anything on.
  if (current_web_view == nullptr) {
    answer = {{"error", "no web view yet"}};
  } else if (raise == "WebResourceRequested") {
    answer = current_web_view->request_resource(wide(command.value("uri", "")));
  } else if (raise == "WebMessageReceived") {
    answer = current_web_view->post_message(wide(command.value("source", "")),
                                            command.value("message", ""));
  } else if (raise == "NavigationStarting") {
    // `navigate` tells whether the navigation went on, the opposite of what the command reports.
    answer = {{"cancelled", !current_web_view->navigate(wide(command.value("uri", "")))}};
  } else if (raise == "NewWindowRequested") {
    answer = current_web_view->request_new_window(wide(command.value("uri", "")));
  } else {
    answer = {{"error", "unknown command"}};
  }
  // Added after the branches, so that errors carry it too and the test can match any answer to its
  // command.
  answer["done"] = raise;
  return answer;
}

}  // namespace

// Outside the unnamed namespace, unlike the classes above, so that it has external linkage and
// code beyond this namespace can call it.
void record_unimplemented(const char* kind, std::size_t slot) {
  record({{"unimplemented", kind}, {"slot", slot}});
}

}  // namespace stand_in

// ----- The loader's entry points.

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
  // Giving a version with S_OK is how the real loader says that a runtime is installed, so callers
  // that probe first go on to create the environment.
  stand_in::record({{"call", "GetAvailableCoreWebView2BrowserVersionString"}});
  return stand_in::give(version, stand_in::kBrowserVersion);
}

// Succeeds at once and delivers the environment later, through the handler. The folder is only
// recorded, and the browser folder and the options are not looked at.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions*,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  stand_in::record({{"call", "CreateCoreWebView2EnvironmentWithOptions"},
                    {"userDataFolder", stand_in::utf8(user_data_folder)}});
  if (handler == nullptr) return E_POINTER;
  // Must come before the first `post`: it makes the calling thread the one on which tasks and the
  // test's commands run. A call refused for want of a handler does not get this far.
  stand_in::adopt_ui_thread(&stand_in::handle);
  handler->lpVtbl->AddRef(handler);
  // The handler is held until it has been invoked. The environment is lent to it for that call:
  // the release afterwards drops the creator's reference, and the environment lives on through
  // those taken by the handler or by its web views.
  stand_in::post([handler] {
    auto* environment = new stand_in::Environment;
    handler->lpVtbl->Invoke(handler, S_OK, environment->as<ICoreWebView2Environment>());
    environment->release();
    handler->lpVtbl->Release(handler);
  });
  return S_OK;
}
