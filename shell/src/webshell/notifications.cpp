#include "webshell/notifications.hpp"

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
  if (pending_.empty() && !user_is_busy())
    return show_desktop_notification(notification, app_.main_window());
  if (std::ranges::find(pending_, notification) != pending_.end()) return;
  if (pending_.size() == kMaxPending) pending_.pop_front();
  pending_.push_back(std::move(notification));
  // The timer runs only while something waits: nothing wakes the shell otherwise.
  if (!IsRunning()) Start(static_cast<int>(kBusyCheck.count()));
}

void DeferredNotifications::Notify() {
  if (user_is_busy()) return;
  Stop();
  for (const Notification& notification : pending_)
    show_desktop_notification(notification, app_.main_window());
  pending_.clear();
}

}  // namespace vantorix::platform
