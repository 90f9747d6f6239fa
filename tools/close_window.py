#!/usr/bin/env python3
"""Asks X11 windows to close, as a window manager's close button does: sends each the
WM_DELETE_WINDOW message. The program then ends through its own exit path. (Destroying a
window instead would pull it away under the toolkit's feet.)

usage: close_window.py WINDOW_ID...     (decimal or 0x-hex, as xdotool search prints them)
"""

import ctypes
import sys

CLIENT_MESSAGE = 33
NO_EVENT_MASK = 0
CURRENT_TIME = 0


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class Event(ctypes.Union):
    # Xlib's XEvent is a union padded to 24 longs.
    _fields_ = [("client", ClientMessage), ("pad", ctypes.c_long * 24)]


def close_windows(windows: list[int], display: str | None = None) -> bool:
    """Sends WM_DELETE_WINDOW to each window on `display` (default: $DISPLAY)."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(Event)]
    x11.XFlush.argtypes = x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    connection = x11.XOpenDisplay(display.encode() if display else None)
    if not connection:
        raise OSError(f"cannot open the display {display or '$DISPLAY'}")
    sent = True
    try:
        for window in windows:
            event = Event()
            event.client.type = CLIENT_MESSAGE
            event.client.window = window
            event.client.message_type = x11.XInternAtom(connection, b"WM_PROTOCOLS", False)
            event.client.format = 32
            event.client.data[0] = x11.XInternAtom(connection, b"WM_DELETE_WINDOW", False)
            event.client.data[1] = CURRENT_TIME
            sent = bool(x11.XSendEvent(connection, window, False, NO_EVENT_MASK,
                                       ctypes.byref(event))) and sent
        x11.XFlush(connection)
    finally:
        x11.XCloseDisplay(connection)
    return sent


def main() -> int:
    if len(sys.argv) < 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    try:
        return 0 if close_windows([int(window, 0) for window in sys.argv[1:]]) else 1
    except OSError as error:
        print(f"close_window: {error}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
