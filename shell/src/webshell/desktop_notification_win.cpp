#include <wx/notifmsg.h>

#include "webshell/desktop_notification.hpp"

namespace vantorix::platform {

void show_desktop_notification(const Notification& notification, wxWindow* over) {
  // Handed to the system, which shows it on its own; Show() does not wait for it.
  wxNotificationMessage message(wxString::FromUTF8(notification.title),
                                wxString::FromUTF8(notification.body), over);
  message.Show();
}

}  // namespace vantorix::platform
