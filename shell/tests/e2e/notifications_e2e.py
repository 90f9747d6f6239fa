#!/usr/bin/python3
"""End to end: the shell's desktop notifications. The demo shell finds the demo mod (1.0.0,
not installed) on its local update server, so its page announces it by a desktop
notification at start; the notifications reach a notification service of the test's own on
the session bus. A window of the test's own stands for the game: the test sets the root
window's _NET_ACTIVE_WINDOW to it and, where the game is full-screen, its _NET_WM_STATE to
_NET_WM_STATE_FULLSCREEN, as a window manager would (there is none under Xvfb).

- The game in a window: the notification is shown at once.
- The game full-screen and active: the notification waits; once the game leaves full screen
  it is shown at the next check (the shell looks once a minute), once, with the same text.
- A notification service that never answers: the shell's call reaches it, and the window
  closes at once all the same (a call that waited for the answer held the window up to 25 s
  per notification).

The run has network and process namespaces of its own (as the self-update round trip), so
the demo's address meets nothing else and every process it started ends with it.
"""

import argparse
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from desktop_session import (close_window, desktop_environment, file_tails,  # noqa: E402
                             rerun_in_namespaces, wait_for)

PORT = 8788
TOOLS = Path(__file__).resolve().parents[3] / "tools"
ANNOUNCEMENT = ("Vantorix", "El mod no esta instalado. Abre la app para instalarlo.")
CHECK_INTERVAL = 60.0  # the shell's check while a notification waits
QUIET = 5.0  # how long a waiting notification must stay unseen after the page asked
CLOSED_WITHIN = 10.0  # seconds from the close request to the shell's end (a loaded machine)


def log(message: str) -> None:
    print(f"e2e: {message}", flush=True)


NOTIFICATIONS_INTERFACE = """
<node><interface name="org.freedesktop.Notifications">
  <method name="Notify">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
    <arg type="u" direction="out"/>
  </method>
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="GetServerInformation">
    <arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/><arg type="s" direction="out"/>
  </method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
</interface></node>"""


class NotificationService:
    """A desktop's notification service; it keeps what it shows: (time, summary, body). While
    `silent`, it answers no call, and keeps the calls instead."""

    def __init__(self):
        from gi.repository import Gio, GLib
        self.shown: list[tuple[float, str, str]] = []
        self.silent = False
        self.unanswered: list = []
        self.lock = threading.Lock()
        bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        info = Gio.DBusNodeInfo.new_for_xml(NOTIFICATIONS_INTERFACE).interfaces[0]
        bus.register_object("/org/freedesktop/Notifications", info, self.on_call, None, None)
        owned = threading.Event()
        Gio.bus_own_name_on_connection(bus, "org.freedesktop.Notifications",
                                       Gio.BusNameOwnerFlags.NONE,
                                       lambda *_: owned.set(), None)
        self.loop = GLib.MainLoop()
        threading.Thread(target=self.loop.run, daemon=True).start()
        if not owned.wait(10):
            raise AssertionError("the notification service did not get its name")

    def on_call(self, _bus, _sender, _path, _interface, method, parameters, invocation):
        from gi.repository import GLib
        if self.silent:
            with self.lock:
                self.unanswered.append((time.monotonic(), method, invocation))
            return
        if method == "Notify":
            _, _, _, summary, body, *_ = parameters.unpack()
            with self.lock:
                self.shown.append((time.monotonic(), summary, body))
                number = len(self.shown)
            invocation.return_value(GLib.Variant("(u)", (number,)))
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["body"],)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("test", "test", "1", "1.2")))
        else:
            invocation.return_value(None)

    def since(self, start: float) -> list[tuple[str, str]]:
        with self.lock:
            return [(summary, body) for when, summary, body in self.shown if when >= start]

    def calls_unanswered_since(self, start: float) -> list[str]:
        with self.lock:
            return [method for when, method, _ in self.unanswered if when >= start]


class Game:
    """The test's own window, standing for the game."""

    def __init__(self, env: dict):
        self.env = env
        self.process = subprocess.Popen(["xmessage", "-title", "Juego", "juego"], env=env,
                                        stderr=subprocess.DEVNULL)
        self.window = wait_for("the game's window", lambda: self.xdotool(
            "search", "--onlyvisible", "--name", "^Juego$"))[0]

    def xdotool(self, *arguments: str) -> list[int]:
        found = subprocess.run(["xdotool", *arguments], env=self.env, capture_output=True,
                               text=True)
        return [int(word) for word in found.stdout.split()]

    def xprop(self, *arguments: str) -> None:
        subprocess.run(["xprop", *arguments], env=self.env, check=True)

    def activate(self, full_screen: bool) -> None:
        """Makes the game the active window, full-screen or not (it starts windowed)."""
        self.xprop("-root", "-f", "_NET_ACTIVE_WINDOW", "32x", "-set", "_NET_ACTIVE_WINDOW",
                   hex(self.window))
        if full_screen:
            self.xprop("-id", str(self.window), "-f", "_NET_WM_STATE", "32a", "-set",
                       "_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN")

    def leave_full_screen(self) -> None:
        self.xprop("-id", str(self.window), "-remove", "_NET_WM_STATE")


def run(app: Path, work: Path) -> None:
    www = work / "www"
    subprocess.run([sys.executable, "-B", TOOLS / "release_mod.py", TOOLS / "demo" / "Vantorix",
                    "--base-url", f"http://127.0.0.1:{PORT}", "--out", www],
                   check=True, stdout=subprocess.DEVNULL)
    server_log_path = work / "server.log"
    subprocess.Popen([sys.executable, "-B", TOOLS / "demo_server.py", www, "--port", str(PORT)],
                     stdout=subprocess.DEVNULL, stderr=open(server_log_path, "w"))

    home = work / "home"
    (home / "Zomboid" / "mods").mkdir(parents=True)
    env = desktop_environment(work, home)
    service = NotificationService()
    game = Game(env)
    shell_log = open(work / "shell.log", "ab")

    def manifest_requests() -> int:
        return server_log_path.read_text().count("GET /vantorix/mod.json")

    def start_shell(full_screen: bool) -> tuple[subprocess.Popen, float]:
        game.activate(full_screen)
        before = manifest_requests()
        started = time.monotonic()
        shell = subprocess.Popen([app / "vantorix_app"], cwd=work, env=env, stdout=shell_log,
                                 stderr=subprocess.STDOUT)
        wait_for("the page's mod status", lambda: manifest_requests() > before, 60)
        return shell, started

    def stop_shell(shell: subprocess.Popen) -> None:
        close_window(env["DISPLAY"], shell.pid)
        assert shell.wait(30) == 0

    try:
        # The game in a window: at once.
        shell, started = start_shell(full_screen=False)
        wait_for("the notification", lambda: service.since(started), 30)
        assert service.since(started) == [ANNOUNCEMENT], service.since(started)
        stop_shell(shell)
        log("with the game in a window the notification was shown at once")

        # The game full-screen: it waits, then is shown once the game has left full screen.
        shell, started = start_shell(full_screen=True)
        time.sleep(QUIET)
        assert service.since(started) == [], f"shown over the game: {service.since(started)}"
        game.leave_full_screen()
        left = time.monotonic()
        wait_for("the notification after full screen", lambda: service.since(started),
                 CHECK_INTERVAL + 30)
        waited = time.monotonic() - started
        time.sleep(1)
        assert service.since(started) == [ANNOUNCEMENT], service.since(started)
        assert service.since(left) == [ANNOUNCEMENT], "shown before the game left full screen"
        stop_shell(shell)
        log(f"over the full-screen game the notification waited; shown {waited:.0f} s after "
            "the start, once the game had left full screen")

        # A service that never answers: the window closes all the same.
        service.silent = True
        shell, started = start_shell(full_screen=False)
        calls = wait_for("the shell's call to the service",
                         lambda: service.calls_unanswered_since(started), 30)
        closing = time.monotonic()
        close_window(env["DISPLAY"], shell.pid)
        try:
            code = shell.wait(CLOSED_WITHIN)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the window did not close within {CLOSED_WITHIN:.0f} s while "
                                 f"the service left {calls} unanswered") from None
        closed = time.monotonic() - closing
        assert code == 0, f"exit code {code}"
        log(f"with {calls} unanswered by the service the window closed in {closed:.2f} s")
    except BaseException:
        shell_log.flush()
        log(file_tails(work, "shell.log", "server.log"))
        raise


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", type=Path, required=True, help="the demo build's bin/")
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()

    if not args.inside:
        return rerun_in_namespaces(__file__, sys.argv[1:])
    with tempfile.TemporaryDirectory(prefix="vantorix-e2e-") as folder:
        run(args.app.resolve(), Path(folder))
    return 0


if __name__ == "__main__":
    sys.exit(main())
