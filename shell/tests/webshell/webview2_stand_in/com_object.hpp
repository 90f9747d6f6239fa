// The COM plumbing of the stand-in runtime. Its objects are written against the C form of
// WebView2's interfaces (CINTERFACE): an interface there is a struct of named function
// pointers, so an object fills in by name what it implements, and every other method of the
// interface answers E_NOTIMPL and is recorded, so that a test sees any call the stand-in does
// not cover. Include this before any Windows header.
#pragma once

#define CINTERFACE
#include <windows.h>
// After windows.h, which they need.
#include <objbase.h>

#include <WebView2.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace stand_in {

class Object;

// What a caller holds: the vtable pointer first, as COM's binary layout has it, and the
// object behind it.
struct Face {
  const void* vtable;
  Object* object;
};

// A reference-counted object answering the interfaces of `ids` (IUnknown always).
class Object {
 public:
  Object(const char* kind, const void* vtable, std::initializer_list<const IID*> ids)
      : face_{vtable, this}, kind_(kind), ids_(ids) {}
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  // The object as the interface `I`, without a new reference.
  template <class I>
  I* as() {
    return reinterpret_cast<I*>(&face_);
  }
  // The same with a reference for the caller, as an out parameter hands it over.
  template <class I>
  I* handed_out() {
    add_ref();
    return as<I>();
  }

  const char* kind() const { return kind_; }
  ULONG add_ref() { return ++references_; }
  ULONG release() {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT query(REFIID id, void** object) {
    if (object == nullptr) return E_POINTER;
    bool known = id == IID_IUnknown;
    for (const IID* own : ids_) known = known || id == *own;
    *object = known ? handed_out<void>() : nullptr;
    return known ? S_OK : E_NOINTERFACE;
  }

 protected:
  virtual ~Object() = default;

 private:
  Face face_;
  const char* kind_;
  std::vector<const IID*> ids_;
  std::atomic<ULONG> references_{1};
};

// The object behind an interface pointer that the stand-in handed out.
template <class T>
T* self(const void* face) {
  return static_cast<T*>(static_cast<const Face*>(face)->object);
}

// Records a call of a method that the stand-in does not implement.
void record_unimplemented(const char* kind, std::size_t slot);

template <std::size_t Slot>
HRESULT STDMETHODCALLTYPE unimplemented(void* face) {
  record_unimplemented(self<Object>(face)->kind(), Slot);
  return E_NOTIMPL;
}

template <class I>
HRESULT STDMETHODCALLTYPE query_interface(I* face, REFIID id, void** object) {
  return self<Object>(face)->query(id, object);
}
template <class I>
ULONG STDMETHODCALLTYPE add_ref(I* face) {
  return self<Object>(face)->add_ref();
}
template <class I>
ULONG STDMETHODCALLTYPE release(I* face) {
  return self<Object>(face)->release();
}

template <class Vtable, std::size_t... Slots>
Vtable unimplemented_table(std::index_sequence<Slots...>) {
  using Stub = HRESULT(STDMETHODCALLTYPE*)(void*);
  const std::array<Stub, sizeof...(Slots)> stubs{&unimplemented<Slots>...};
  Vtable table;
  static_assert(sizeof table == sizeof stubs, "a vtable holds function pointers only");
  std::memcpy(&table, stubs.data(), sizeof table);
  return table;
}

// The vtable of interface `I`, made once: IUnknown's methods are the object's, those that
// `fill` sets are as it sets them, and every other one is unimplemented.
template <class I, class Vtable, auto fill>
const Vtable* vtable() {
  static const Vtable table = [] {
    Vtable made =
        unimplemented_table<Vtable>(std::make_index_sequence<sizeof(Vtable) / sizeof(void*)>());
    made.QueryInterface = &query_interface<I>;
    made.AddRef = &add_ref<I>;
    made.Release = &release<I>;
    fill(made);
    return made;
  }();
  return &table;
}

// A string out parameter, allocated as WebView2 allocates them (the caller frees it).
inline HRESULT give(LPWSTR* out, const std::wstring& text) {
  if (out == nullptr) return E_POINTER;
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (*out == nullptr) return E_OUTOFMEMORY;
  std::memcpy(*out, text.c_str(), bytes);
  return S_OK;
}

// Any other out parameter.
template <class T>
HRESULT give(T* out, T value) {
  if (out == nullptr) return E_POINTER;
  *out = value;
  return S_OK;
}

// The handlers of one event, in the order they were added, as the runtime calls them.
template <class Handler>
class Handlers {
 public:
  Handlers() = default;
  Handlers(const Handlers&) = delete;
  Handlers& operator=(const Handlers&) = delete;
  // The web view lets go of its handlers when it goes.
  ~Handlers() {
    for (const auto& entry : entries_) entry.second->lpVtbl->Release(entry.second);
  }

  HRESULT add(Handler* handler, EventRegistrationToken* token) {
    if (handler == nullptr) return E_INVALIDARG;
    handler->lpVtbl->AddRef(handler);
    const INT64 value = next_token()++;
    entries_.push_back({value, handler});
    if (token != nullptr) token->value = value;
    return S_OK;
  }
  HRESULT remove(EventRegistrationToken token) {
    for (auto entry = entries_.begin(); entry != entries_.end(); ++entry) {
      if (entry->first == token.value) {
        entry->second->lpVtbl->Release(entry->second);
        entries_.erase(entry);
        break;
      }
    }
    return S_OK;
  }
  // Calls each handler with `args`; answers how many there were.
  template <class... Args>
  int invoke(Args... args) {
    // A handler may remove itself: the list is copied first, each held while it runs.
    const auto entries = entries_;
    for (const auto& entry : entries) entry.second->lpVtbl->AddRef(entry.second);
    for (const auto& entry : entries) {
      entry.second->lpVtbl->Invoke(entry.second, args...);
      entry.second->lpVtbl->Release(entry.second);
    }
    return static_cast<int>(entries.size());
  }

 private:
  static INT64& next_token() {
    static INT64 next = 1;
    return next;
  }
  std::vector<std::pair<INT64, Handler*>> entries_;
};

}  // namespace stand_in
