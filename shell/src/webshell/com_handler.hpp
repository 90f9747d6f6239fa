// A COM object for one handler interface (an event's or a completion's, as WebView2 takes
// them) whose Invoke runs a function: the part of WRL's Callback that the web view needs,
// which mingw-w64's WRL lacks. The interface's id is given, as the SDK's header defines it
// (IID_<interface>): gcc has no __uuidof of its own for the SDK's interfaces. Windows only.
#pragma once

#include <unknwn.h>
#include <wrl/client.h>

#include <atomic>
#include <utility>

namespace vantorix::platform {

template <class Interface, class Function, class Invoke = decltype(&Interface::Invoke)>
class ComHandler;

template <class Interface, class Function, class... Args>
class ComHandler<Interface, Function, HRESULT (STDMETHODCALLTYPE Interface::*)(Args...)> final
    : public Interface {
 public:
  ComHandler(const IID& id, Function function) : id_(id), function_(std::move(function)) {}

  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return function_(args...); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (id == id_ || id == IID_IUnknown) {
      *object = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // The web view may hold and release a handler on any thread.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 private:
  ~ComHandler() = default;

  const IID& id_;
  Function function_;
  // The ComPtr that make_handler returns takes the first reference.
  std::atomic<ULONG> references_{0};
};

// A handler of `Interface`, whose id is `id`, that runs `function` with Invoke's arguments
// and returns its result; the ComPtr returned holds the one reference. (Not through
// ComPtr::Attach, which mingw-w64's WRL lets add a reference.)
template <class Interface, class Function>
Microsoft::WRL::ComPtr<Interface> make_handler(const IID& id, Function function) {
  return Microsoft::WRL::ComPtr<Interface>(
      new ComHandler<Interface, Function>(id, std::move(function)));
}

}  // namespace vantorix::platform
