// The objects that the stand-in hands to event handlers: a resource request and the response
// given to it, a posted message, a navigation's start and end, a request for a new window.
#pragma once

#include "com_object.hpp"
// The COM plumbing first: it sets the C form of the interfaces.
#include <nlohmann/json.hpp>
#include <string>

namespace stand_in {

class Request final : public Object {
 public:
  explicit Request(std::wstring uri);
  const std::wstring uri;
};

class Response final : public Object {
 public:
  Response(IStream* content, int status, std::wstring reason, std::wstring headers);
  ~Response() override {
    if (content != nullptr) content->lpVtbl->Release(content);
  }
  // Status, reason, headers and the body (Base64), as the test reads them.
  nlohmann::json describe() const;

  IStream* const content;
  const int status;
  const std::wstring reason;
  const std::wstring headers;
};

class ResourceRequestedArgs final : public Object {
 public:
  explicit ResourceRequestedArgs(std::wstring uri);
  ~ResourceRequestedArgs() override {
    request->release();
    if (response != nullptr) response->release();
  }
  Request* const request;
  Response* response = nullptr;
};

class MessageArgs final : public Object {
 public:
  MessageArgs(std::wstring source, std::string message);
  const std::wstring source;
  const std::string message;
};

class NavigationStartingArgs final : public Object {
 public:
  NavigationStartingArgs(std::wstring uri, UINT64 id);
  const std::wstring uri;
  const UINT64 id;
  BOOL cancel = FALSE;
};

class NavigationCompletedArgs final : public Object {
 public:
  NavigationCompletedArgs(bool success, UINT64 id);
  const BOOL success;
  const UINT64 id;
};

class NewWindowArgs final : public Object {
 public:
  explicit NewWindowArgs(std::wstring uri);
  ~NewWindowArgs() override {
    if (new_window != nullptr) new_window->lpVtbl->Release(new_window);
  }
  const std::wstring uri;
  BOOL handled = FALSE;
  ICoreWebView2* new_window = nullptr;
};

}  // namespace stand_in
