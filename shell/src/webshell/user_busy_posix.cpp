// X11 through the display that GTK already holds: the root window's _NET_ACTIVE_WINDOW,
// then that window's _NET_WM_STATE. Both are set by the window manager (EWMH); where either
// is missing the answer is "not busy", so the notification is shown as before.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <span>

#include "webshell/user_busy.hpp"

namespace vantorix::platform {
namespace {

// Reads at most this many values of a property: a window's states are a handful.
constexpr long kMaxValues = 64;

// Calls `use` with the 32-bit values of `property` on `window`, when it has them. The type
// is not checked: the values are compared with window ids and atoms only. A window that goes
// away meanwhile raises an X error, caught by the caller's trap.
template <class Use>
void with_property(Display* display, Window window, const char* property, Use use) {
  Atom actual_type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const int read =
      XGetWindowProperty(display, window, XInternAtom(display, property, False), 0, kMaxValues,
                         False, AnyPropertyType, &actual_type, &format, &count, &after, &data);
  if (read == Success && data != nullptr && format == 32) {
    // Format 32 comes as an array of long, whatever the size of long.
    use(std::span(reinterpret_cast<const long*>(data), count));
  }
  if (data != nullptr) XFree(data);
}

bool active_window_is_full_screen(Display* display) {
  Window active = None;
  with_property(display, DefaultRootWindow(display), "_NET_ACTIVE_WINDOW",
                [&](std::span<const long> values) {
                  if (!values.empty()) active = static_cast<Window>(values[0]);
                });
  if (active == None) return false;
  const Atom full_screen = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
  bool found = false;
  with_property(display, active, "_NET_WM_STATE", [&](std::span<const long> values) {
    for (long state : values) found = found || static_cast<Atom>(state) == full_screen;
  });
  return found;
}

}  // namespace

bool user_is_busy() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;
  gdk_x11_display_error_trap_push(display);
  const bool busy = active_window_is_full_screen(GDK_DISPLAY_XDISPLAY(display));
  // An error (the active window vanished) counts as "cannot say".
  return gdk_x11_display_error_trap_pop(display) == 0 && busy;
}

}  // namespace vantorix::platform
