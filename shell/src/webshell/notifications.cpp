#include "webshell/notifications.hpp"

#include <wx/notifmsg.h>

#include <algorithm>
#include <chrono>

#include "webshell/user_busy.hpp"

namespace vantorix::platform {
namespace {

constexpr std::chrono::milliseconds kBusyCheck = std::chrono::minutes(1);
// The page announces at most two kinds of news; older ones beyond this bound are dropped.
constexpr std::size_t kMaxPending = 8;

}  // namespace

void DeferredNotifications::post(Notification notification) {
  if (pending_.empty() && !user_is_busy()) return show(notification);
  if (std::ranges::find(pending_, notification) != pending_.end()) return;
  if (pending_.size() == kMaxPending) pending_.pop_front();
  pending_.push_back(std::move(notification));
  // The timer runs only while something waits: nothing wakes the shell otherwise.
  if (!IsRunning()) Start(static_cast<int>(kBusyCheck.count()));
}

void DeferredNotifications::Notify() {
  if (user_is_busy()) return;
  Stop();
  for (const Notification& notification : pending_) show(notification);
  pending_.clear();
}

void DeferredNotifications::show(const Notification& notification) const {
  // Without a notification service Show() fails at once; the generic popup that wx could
  // fall back to is not used, as its hidden window would keep the process alive.
  wxNotificationMessage message(wxString::FromUTF8(notification.title),
                                wxString::FromUTF8(notification.body), app_.main_window());
  message.Show();
}

}  // namespace vantorix::platform
