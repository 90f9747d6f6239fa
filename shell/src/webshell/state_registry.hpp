// Shared application state, one instance per type, looked up by type.
#pragma once

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <typeindex>

namespace vantorix::platform {

class StateRegistry {
 public:
  // Registers `state` for its type; a second registration of a type replaces nothing.
  template <class T>
  void manage(std::shared_ptr<T> state) {
    std::unique_lock lock(mutex_);
    states_.try_emplace(typeid(T), std::move(state));
  }

  // The registered state, or null before its registration.
  template <class T>
  std::shared_ptr<T> find() const {
    std::shared_lock lock(mutex_);
    auto found = states_.find(typeid(T));
    return found == states_.end() ? nullptr : std::static_pointer_cast<T>(found->second);
  }

  // The registered state; asking for one that was never registered is a programming error.
  template <class T>
  std::shared_ptr<T> get() const {
    auto state = find<T>();
    if (state == nullptr) std::abort();
    return state;
  }

 private:
  mutable std::shared_mutex mutex_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace vantorix::platform
