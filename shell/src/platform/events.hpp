// Events from the native side to the page.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace vantorix::platform {

// Broadcasts an event to the page. Callable from any thread; the implementation moves the
// delivery to the main thread. A failed delivery is dropped without a message.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, nlohmann::json payload) = 0;
};

}  // namespace vantorix::platform
