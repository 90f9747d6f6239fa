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
  // The same for an event that reports a state, of which the page needs only the latest:
  // while one of the same name waits to be delivered and no `emit` came after it, it takes
  // the new payload instead of a second delivery being queued, so at most one per name waits
  // however often it is emitted. Droppable events emitted before the newer payload may then
  // arrive after it.
  virtual void emit_latest(std::string_view event, nlohmann::json payload) {
    emit(event, std::move(payload));
  }
};

}  // namespace vantorix::platform
