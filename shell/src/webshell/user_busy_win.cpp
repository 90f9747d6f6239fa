/*
 * Asks the Windows shell what the user is doing and reports three of its states as busy; a failed
 * query counts as not busy.
 */
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include "webshell/user_busy.hpp"

namespace vantorix::platform {

bool user_is_busy() {
  QUERY_USER_NOTIFICATION_STATE state;
  if (FAILED(SHQueryUserNotificationState(&state))) return false;
  return state == QUNS_BUSY || state == QUNS_RUNNING_D3D_FULL_SCREEN ||
         state == QUNS_PRESENTATION_MODE;
}

}  // namespace vantorix::platform
