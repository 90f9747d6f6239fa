/*
 * Builds the event argument objects on top of Object: a fill function puts lambdas into the C
 * vtable of one interface, and the matching constructor passes that table and the interface's id
 * to the base. The table is made once per interface and shared, so the lambdas capture nothing and
 * find their object through self. Getters copy state out with give; setters leave a handler's
 * decision in the object, where it stays after the handler returns. A slot that no fill function
 * sets keeps the recording stub.
 */
#include "event_args.hpp"

#include "text.hpp"

namespace stand_in {
namespace {

using nlohmann::json;

// Collects the whole stream as raw bytes; a null stream gives an empty string.
std::string read_stream(IStream* stream) {
  std::string bytes;
  if (stream == nullptr) return bytes;
  LARGE_INTEGER start{};
  // The position may be anywhere, since whoever wrote or read the stream before has moved it.
  // Going back to the start also lets the same body be read again.
  stream->lpVtbl->Seek(stream, start, STREAM_SEEK_SET, nullptr);
  char buffer[16384];
  ULONG got = 0;
  // Read can report success at the end of the stream too, so a count of zero is what ends the
  // loop. With full reads, 40000 bytes arrive as 16384, 16384, 7232 and then 0.
  while (SUCCEEDED(stream->lpVtbl->Read(stream, buffer, sizeof buffer, &got)) && got > 0) {
    bytes.append(buffer, got);
  }
  return bytes;
}

void fill_request(ICoreWebView2WebResourceRequestVtbl& table) {
  table.get_Uri = [](ICoreWebView2WebResourceRequest* face, LPWSTR* uri) {
    return give(uri, self<Request>(face)->uri);
  };
  table.get_Method = [](ICoreWebView2WebResourceRequest*, LPWSTR* method) {
    return give(method, L"GET");
  };
}

void fill_response(ICoreWebView2WebResourceResponseVtbl& table) {
  table.get_StatusCode = [](ICoreWebView2WebResourceResponse* face, int* status) {
    return give(status, self<Response>(face)->status);
  };
}

void fill_resource_requested(ICoreWebView2WebResourceRequestedEventArgsVtbl& table) {
  table.get_Request = [](ICoreWebView2WebResourceRequestedEventArgs* face,
                         ICoreWebView2WebResourceRequest** request) {
    // The caller gets a reference of its own and must release it; the arguments keep theirs until
    // they are destroyed.
    return give(
        request,
        self<ResourceRequestedArgs>(face)->request->handed_out<ICoreWebView2WebResourceRequest>());
  };
  table.put_Response = [](ICoreWebView2WebResourceRequestedEventArgs* face,
                          ICoreWebView2WebResourceResponse* given) -> HRESULT {
    auto* args = self<ResourceRequestedArgs>(face);
    // Only responses that the environment made can be given.
    Response* response = given == nullptr ? nullptr : self<Response>(given);
    // The new reference is taken before the old one is dropped. If the same response is given
    // again and this object holds its last reference, the count goes from 1 to 2 and back to 1;
    // the other order would reach 0 and delete it. A null response clears an earlier one.
    if (response != nullptr) response->add_ref();
    if (args->response != nullptr) args->response->release();
    args->response = response;
    return S_OK;
  };
  table.get_ResourceContext = [](ICoreWebView2WebResourceRequestedEventArgs*,
                                 COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) {
    return give(context, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT);
  };
}

void fill_message(ICoreWebView2WebMessageReceivedEventArgsVtbl& table) {
  table.get_Source = [](ICoreWebView2WebMessageReceivedEventArgs* face, LPWSTR* source) {
    return give(source, self<MessageArgs>(face)->source);
  };
  // A text posted with postMessage arrives as a JSON string.
  table.get_WebMessageAsJson = [](ICoreWebView2WebMessageReceivedEventArgs* face,
                                  LPWSTR* json_text) {
    // The dump adds quotes and escapes: the message say "hi" is answered here as "say \"hi\"",
    // while TryGetWebMessageAsString answers it unchanged.
    return give(json_text, wide(json(self<MessageArgs>(face)->message).dump()));
  };
  table.TryGetWebMessageAsString = [](ICoreWebView2WebMessageReceivedEventArgs* face,
                                      LPWSTR* text) {
    return give(text, wide(self<MessageArgs>(face)->message));
  };
}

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
  // Handlers of one event share this object, so a later one can read an earlier one's choice
  // through get_Cancel and overwrite it; the last write stands.
  table.put_Cancel = [](ICoreWebView2NavigationStartingEventArgs* face, BOOL cancel) {
    self<NavigationStartingArgs>(face)->cancel = cancel;
    return S_OK;
  };
  table.get_NavigationId = [](ICoreWebView2NavigationStartingEventArgs* face, UINT64* id) {
    return give(id, self<NavigationStartingArgs>(face)->id);
  };
}

void fill_navigation_completed(ICoreWebView2NavigationCompletedEventArgsVtbl& table) {
  table.get_IsSuccess = [](ICoreWebView2NavigationCompletedEventArgs* face, BOOL* success) {
    return give(success, self<NavigationCompletedArgs>(face)->success);
  };
  // A navigation cancelled in NavigationStarting ends so.
  table.get_WebErrorStatus = [](ICoreWebView2NavigationCompletedEventArgs* face,
                                COREWEBVIEW2_WEB_ERROR_STATUS* status) {
    // The status follows from the success flag alone: a success reads as UNKNOWN, and any failure
    // as OPERATION_CANCELED.
    return give(status, self<NavigationCompletedArgs>(face)->success
                            ? COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN
                            : COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
  };
  table.get_NavigationId = [](ICoreWebView2NavigationCompletedEventArgs* face, UINT64* id) {
    return give(id, self<NavigationCompletedArgs>(face)->id);
  };
}

void fill_new_window(ICoreWebView2NewWindowRequestedEventArgsVtbl& table) {
  table.get_Uri = [](ICoreWebView2NewWindowRequestedEventArgs* face, LPWSTR* uri) {
    return give(uri, self<NewWindowArgs>(face)->uri);
  };
  // Fixed to TRUE, unlike NavigationStarting above, which answers FALSE: a new window counts as
  // asked for by the user, a navigation does not.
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
    // Same order as in put_Response, so that setting the same window twice cannot free it in
    // between. The reference is counted through the window's own vtable and given back when the
    // arguments are destroyed.
    if (window != nullptr) window->lpVtbl->AddRef(window);
    if (args->new_window != nullptr) args->new_window->lpVtbl->Release(args->new_window);
    args->new_window = window;
    return S_OK;
  };
}

}  // namespace

// As with the other objects here, the count starts at 1 and that reference belongs to whoever
// called new. Besides IUnknown, a query succeeds for the listed id alone.
Request::Request(std::wstring uri)
    : Object("WebResourceRequest",
             vtable<ICoreWebView2WebResourceRequest, ICoreWebView2WebResourceRequestVtbl,
                    fill_request>(),
             {&IID_ICoreWebView2WebResourceRequest}),
      uri(std::move(uri)) {}

Response::Response(IStream* content, int status, std::wstring reason, std::wstring headers)
    : Object("WebResourceResponse",
             vtable<ICoreWebView2WebResourceResponse, ICoreWebView2WebResourceResponseVtbl,
                    fill_response>(),
             {&IID_ICoreWebView2WebResourceResponse}),
      content(content),
      status(status),
      reason(std::move(reason)),
      headers(std::move(headers)) {
  // Holds the stream for as long as the response lives, matching the Release in the destructor;
  // the caller may drop its own reference at once. Null stands for a response without a body.
  if (content != nullptr) content->lpVtbl->AddRef(content);
}

// The request is created along with the arguments, which own its first reference. A handler that
// fetched it through get_Request can keep it after the arguments are gone.
ResourceRequestedArgs::ResourceRequestedArgs(std::wstring uri)
    : Object("WebResourceRequestedEventArgs",
             vtable<ICoreWebView2WebResourceRequestedEventArgs,
                    ICoreWebView2WebResourceRequestedEventArgsVtbl, fill_resource_requested>(),
             {&IID_ICoreWebView2WebResourceRequestedEventArgs}),
      request(new Request(std::move(uri))) {}

MessageArgs::MessageArgs(std::wstring source, std::string message)
    : Object("WebMessageReceivedEventArgs",
             vtable<ICoreWebView2WebMessageReceivedEventArgs,
                    ICoreWebView2WebMessageReceivedEventArgsVtbl, fill_message>(),
             {&IID_ICoreWebView2WebMessageReceivedEventArgs}),
      source(std::move(source)),
      message(std::move(message)) {}

NavigationStartingArgs::NavigationStartingArgs(std::wstring uri, UINT64 id)
    : Object("NavigationStartingEventArgs",
             vtable<ICoreWebView2NavigationStartingEventArgs,
                    ICoreWebView2NavigationStartingEventArgsVtbl, fill_navigation_starting>(),
             {&IID_ICoreWebView2NavigationStartingEventArgs}),
      uri(std::move(uri)),
      id(id) {}

NavigationCompletedArgs::NavigationCompletedArgs(bool success, UINT64 id)
    : Object("NavigationCompletedEventArgs",
             vtable<ICoreWebView2NavigationCompletedEventArgs,
                    ICoreWebView2NavigationCompletedEventArgsVtbl, fill_navigation_completed>(),
             {&IID_ICoreWebView2NavigationCompletedEventArgs}),
      success(success ? TRUE : FALSE),
      id(id) {}

NewWindowArgs::NewWindowArgs(std::wstring uri)
    : Object("NewWindowRequestedEventArgs",
             vtable<ICoreWebView2NewWindowRequestedEventArgs,
                    ICoreWebView2NewWindowRequestedEventArgsVtbl, fill_new_window>(),
             {&IID_ICoreWebView2NewWindowRequestedEventArgs}),
      uri(std::move(uri)) {}

// Text becomes UTF-8, as the JSON library expects of its strings. The body may hold arbitrary
// bytes, which Base64 carries through JSON unchanged; reading it leaves the stream at its end.
nlohmann::json Response::describe() const {
  return {{"status", status},
          {"reason", utf8(reason.c_str())},
          {"headers", utf8(headers.c_str())},
          {"body", base64(read_stream(content))}};
}

}  // namespace stand_in
