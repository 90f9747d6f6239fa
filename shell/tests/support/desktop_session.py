"""A desktop for the end-to-end tests: a virtual display, a session bus, the shell's
accessibility tree as a player's assistive tools see it, and closing its window as a window
manager would. Run with Debian's Python, which has the GObject bindings for AT-SPI."""

import os
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[3] / "tools"))
from close_window import close_windows  # noqa: E402


def is_accessibility_error(error: Exception) -> bool:
    if "gi" not in sys.modules:
        return False
    from gi.repository import GLib
    return isinstance(error, GLib.Error)


def wait_for(what: str, probe, timeout: float = 30.0, seen=None):
    """The probe's first true answer; on a time-out, `seen()` tells what there was instead."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            value = probe()
        except Exception as error:
            # The accessibility tree changed under the probe (a frame replaced) or its bus
            # was slow to answer a busy shell: that is no answer yet, so look again.
            if not is_accessibility_error(error):
                raise
            value = None
        if value:
            return value
        if time.monotonic() > deadline:
            instead = f"; seen: {seen()}" if seen else ""
            raise AssertionError(f"timed out waiting for {what}{instead}")
        time.sleep(0.05)


def rerun_in_namespaces(script: str, arguments: list[str]) -> int:
    """Runs `script` again with `--inside` and `arguments`, as the first process of network,
    mount and process namespaces of its own (as root), with its loopback interface up: its
    addresses, and the shell's one-instance address, meet nothing else on the machine, and
    everything it starts ends when it does."""
    return subprocess.call(["unshare", "--net", "--pid", "--fork", "--mount-proc", "sh", "-c",
                            'ip link set lo up && exec "$0" "$@"',
                            sys.executable, script, "--inside", *arguments])


def file_tails(folder: Path, *names: str) -> str:
    """The last 4,000 characters of each named log in folder, for a failure's report."""
    return "\n".join(f"{name}:\n" + (folder / name).read_text(errors="replace")[-4000:]
                     for name in names)


def start_xvfb(log: Path | None = None) -> str:
    """Starts a virtual display of its own and answers its name (":N"); its messages go to
    `log` when given. It never resets: by default the server starts over whenever its last
    client leaves (a probe of the test's own, say), and a program that connects meanwhile
    fails to open the display."""
    read, write = os.pipe()
    output = open(log, "w") if log else subprocess.DEVNULL
    subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1600x1200x24",
                      "-nolisten", "tcp", "-noreset"], pass_fds=[write], stderr=output)
    os.close(write)
    with os.fdopen(read) as pipe:
        display = pipe.readline().strip()
    if not display:
        raise AssertionError("Xvfb did not start")
    return f":{display}"


def start_session_bus(work: Path, env: dict) -> str:
    """Starts a session bus with its socket in `work` and answers its address."""
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address",
                            f"--address=unix:path={work / 'bus'}"],
                           env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    address = bus.stdout.readline().strip()
    if not address:
        raise AssertionError("the session bus did not start")
    return address


def desktop_environment(work: Path, home: Path, **extra: str) -> dict:
    """The shell's environment for one run: the caller's, less what the shell reads of its own
    or what hides its accessibility tree, with a home, caches and runtime folder under `work`,
    a virtual display (its messages in `work`/xvfb.log) and a session bus. This process joins
    the same display and bus, so it reads the shell's accessibility tree as a player's
    assistive tools would."""
    (work / "run").mkdir(mode=0o700)
    env = {key: value for key, value in os.environ.items()
           if not key.startswith("VTX_") and key not in ("NO_AT_BRIDGE", "OneDrive")}
    env.update({"HOME": str(home), "XDG_CONFIG_HOME": str(home / ".config"),
                "XDG_CACHE_HOME": str(work / "cache"), "XDG_DATA_HOME": str(home / ".local"),
                "XDG_RUNTIME_DIR": str(work / "run"), "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
                **extra})
    env["DISPLAY"] = start_xvfb(work / "xvfb.log")
    env["DBUS_SESSION_BUS_ADDRESS"] = start_session_bus(work, env)
    os.environ.update({key: env[key] for key in
                       ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR")})
    return env


def close_window(display: str, pid: int) -> None:
    """Asks the shell's window to close as a window manager would: WM_DELETE_WINDOW."""
    found = subprocess.run(["xdotool", "search", "--pid", str(pid), "--name", "^Vantorix$"],
                           env=dict(os.environ, DISPLAY=display), capture_output=True, text=True)
    windows = [int(window) for window in found.stdout.split()]
    assert windows, "no window named Vantorix"
    close_windows(windows, display)


def accessible_app(pid: int):
    """The accessible application of process `pid`, or None."""
    import gi
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi

    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        application = desktop.get_child_at_index(i)
        if application is not None and application.get_process_id() == pid:
            return application
    return None


def walk(node, depth: int = 0):
    """`node` and everything below it, depth first."""
    if node is None or depth > 60:
        return
    yield node
    from gi.repository import GLib
    try:
        children = [node.get_child_at_index(i) for i in range(node.get_child_count())]
    except GLib.Error:  # the node went away while the tree was read (a panel frame replaced)
        return
    for child in children:
        yield from walk(child, depth + 1)
