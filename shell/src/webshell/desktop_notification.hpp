// One desktop notification, shown without waiting for the system.
#pragma once

#include <string>

class wxWindow;

namespace vantorix::platform {

struct Notification {
  std::string title;
  std::string body;
  bool operator==(const Notification&) const = default;
};

// Hands `notification` to the desktop and returns at once: a notification service that is
// slow, or never answers, holds up nothing. One that cannot be shown (no notification
// service) is skipped. `over` is the window it concerns, if any. Main thread only.
void show_desktop_notification(const Notification& notification, wxWindow* over);

}  // namespace vantorix::platform
