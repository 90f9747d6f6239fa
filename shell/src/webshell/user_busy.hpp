// Whether a notification now would pull the user out of what they are doing.
#pragma once

namespace vantorix::platform {

// True while a full-screen program is in front: on Windows when the system reports the
// user busy, a full-screen Direct3D program or presentation mode; on X11 when the active
// window is full-screen. False wherever the system cannot say (Wayland, no window manager).
// Main thread only.
bool user_is_busy();

}  // namespace vantorix::platform
