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
  // The same for an event that may be lost: dropped while deliveries are backed up, so a
  // flood of them cannot grow the queue to the page. Events of both kinds that are delivered
  // keep their order.
  virtual void emit_droppable(std::string_view event, nlohmann::json payload) {
    emit(event, std::move(payload));
  }
};

}  // namespace vantorix::platform
