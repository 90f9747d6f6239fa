// Desktop notifications that wait while a full-screen program is in front (user_busy): they
// are checked again once a minute and shown, in order and each text once, when it has gone.
#pragma once

#include <wx/timer.h>

#include <deque>

#include "webshell/application.hpp"
#include "webshell/desktop_notification.hpp"

namespace vantorix::platform {

class DeferredNotifications final : private wxTimer {
 public:
  // Shown over the application's main window, while it has one.
  explicit DeferredNotifications(const AppHandle& app) : app_(app) {}

  // Shows `notification` now, or once the user is no longer busy. Main thread only.
  void post(Notification notification);

 private:
  void Notify() override;  // the once-a-minute check

  const AppHandle& app_;
  std::deque<Notification> pending_;
};

}  // namespace vantorix::platform
