#!/usr/bin/python3
"""Idle cost: what the shell takes while the player leaves it alone beside the game.

The shell as it ships (the default build, its page embedded) with the sample companion and
its panel, and beside it in the same run the floor (bench/floor_window.cpp: a bare wx web
view) on the same page, served from the build's dist/ folder; both under one Xvfb. After the
start-up checks and 20 s of settling, each is left alone for 60 s with its window shown,
then for 60 s minimized. Xvfb has no window manager: minimizing is done as a window manager
does it, by unmapping the window (GTK then reports it iconified, as it does under one).

Printed for the whole process tree of each (the program, its web and network processes, and
for the shell its companion): CPU time as a percentage of one core; and for the shell's own
process its wake-ups per second (the context switches of all its threads). Then the aims:
the shell's tree at most 0.1% of one core above the floor's, shown and minimized, and the
shell's own process at most one wake-up a second.

The run has network and process namespaces of its own: the page's start-up checks fail at
once for want of a network (as they do on a machine without one) instead of waiting on it,
and every process ends with the run.

usage: bench/idle.py          (Debian's /usr/bin/python3; as root, for the namespaces)
BUILD_DIR chooses the build folder (default build/).
"""

import functools
import http.server
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "shell" / "tests" / "e2e"))
sys.path.insert(0, str(ROOT / "shell" / "tests" / "support"))
from shell_e2e import descendants, kill_descendants, libc  # noqa: E402
from desktop_session import (rerun_in_namespaces, start_session_bus, start_xvfb,  # noqa: E402
                             wait_for)
from shell_startup import comm, is_descendant  # noqa: E402

SETTLE = 20.0
HANDS_OFF = 60.0
TICKS = os.sysconf("SC_CLK_TCK")
AIM_CPU_ABOVE_FLOOR = 0.1  # percent of one core
AIM_WAKE_UPS = 1.0  # per second


def log(message: str) -> None:
    print(message, file=sys.stderr, flush=True)


def build(build_dir: Path) -> Path:
    subprocess.run(["bash", "scripts/setup.sh"], cwd=ROOT, check=True)
    if not (build_dir / "build.ninja").exists():
        subprocess.run(["cmake", "--preset", "default"], cwd=ROOT, check=True,
                       stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "-j2", "--target", "vantorix_app",
                    "vtx-companion"], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    source, floor = ROOT / "bench" / "floor_window.cpp", build_dir / "bin" / "floor_window"
    if not floor.exists() or floor.stat().st_mtime < source.stat().st_mtime:
        wx = subprocess.run(["wx-config", "--cxxflags", "--libs", "webview,core,base"],
                            check=True, capture_output=True, text=True).stdout.split()
        subprocess.run(["g++", "-std=c++20", "-O2", source, "-o", floor, *wx], check=True)
    return build_dir / "bin"


def serve(folder: Path) -> int:
    """Serves `folder` on a port of 127.0.0.1 that the system picks; answers the port."""
    class Quiet(http.server.SimpleHTTPRequestHandler):
        def log_message(self, format, *args) -> None:
            pass

    handler = functools.partial(Quiet, directory=str(folder))
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


# --- reading the processes --------------------------------------------------------------------

def tree(root: int) -> list[int]:
    return [root] + [pid for pid in descendants() if is_descendant(pid, root)]


def cpu_ticks(pid: int) -> int:
    """User and system time of the process, its threads included, in clock ticks."""
    try:
        fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    except OSError:
        return 0
    return int(fields[11]) + int(fields[12])


def thread_switches(pid: int) -> dict[int, int]:
    """The context switches of each thread of the process."""
    counts = {}
    for task in Path(f"/proc/{pid}/task").iterdir():
        try:
            lines = (task / "status").read_text().splitlines()
        except OSError:
            continue
        counts[int(task.name)] = sum(int(line.split()[1]) for line in lines if line.startswith(
            ("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")))
    return counts


KINDS = {"WebKitWebProces": "web", "WebKitNetworkPr": "network", "vtx-companion": "companion"}


def measure(programs: dict[str, int], seconds: float) -> dict[str, dict]:
    """CPU of each program's tree (processes alive at both ends), in all and by kind of
    process, and the wake-ups of each program's own process (the threads that ended meanwhile
    are not seen), over `seconds` of nothing happening."""
    before = {name: {pid: cpu_ticks(pid) for pid in tree(root)} for name, root in programs.items()}
    switches = {name: thread_switches(root) for name, root in programs.items()}
    time.sleep(seconds)
    figures = {}
    for name, root in programs.items():
        spent = {"cpu": 0.0, "program": 0.0, "web": 0.0, "network": 0.0, "companion": 0.0}
        alive = tree(root)
        for pid, ticks in before[name].items():
            if pid in alive:
                share = 100.0 * (cpu_ticks(pid) - ticks) / TICKS / seconds
                kind = "program" if pid == root else KINDS.get(comm(pid), "program")
                spent[kind] += share
                spent["cpu"] += share
        after = thread_switches(root)
        woken = sum(count - switches[name].get(tid, 0) for tid, count in after.items())
        figures[name] = dict(spent, wake_ups=woken / seconds)
    return figures


def window_of(pid: int, env: dict) -> int:
    found = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(pid),
                            "--name", "^Vantorix$"],
                           env=env, capture_output=True, text=True).stdout.split()
    return int(found[0]) if found else 0


# --- the run -------------------------------------------------------------------------------------

def run(bin_dir: Path, work: Path) -> None:
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    port = serve(ROOT / "dist")
    home = work / "home"
    (home / "Zomboid" / "mods").mkdir(parents=True)
    (work / "run").mkdir(mode=0o700)
    env = {key: value for key, value in os.environ.items()
           if not key.startswith(("VTX_", "DBUS_", "WEBKIT_")) and key != "OneDrive"}
    env.update({"NO_AT_BRIDGE": "1", "HOME": str(home), "XDG_CONFIG_HOME": str(home / "config"),
                "XDG_CACHE_HOME": str(home / "cache"), "XDG_DATA_HOME": str(home / "data"),
                "XDG_RUNTIME_DIR": str(work / "run")})
    env["DISPLAY"] = start_xvfb()
    env["DBUS_SESSION_BUS_ADDRESS"] = start_session_bus(work, env)

    output = open(work / "programs.log", "ab")
    shell = subprocess.Popen([bin_dir / "vantorix_app"], env=env, stdout=output, stderr=output)
    floor = subprocess.Popen([bin_dir / "floor_window", f"http://127.0.0.1:{port}/index.html"],
                             env=env, stdout=output, stderr=output)
    programs = {"vantorix": shell.pid, "floor": floor.pid}
    windows = {name: wait_for(f"the {name}'s window", lambda pid=pid: window_of(pid, env), 60)
               for name, pid in programs.items()}
    wait_for("the companion", lambda: any(comm(pid) == "vtx-companion"
                                          for pid in tree(shell.pid)), 60)
    log(f"both windows shown; settling for {SETTLE:.0f} s")
    time.sleep(SETTLE)

    log(f"window shown, hands off for {HANDS_OFF:.0f} s")
    shown = measure(programs, HANDS_OFF)
    for window in windows.values():
        subprocess.run(["xdotool", "windowunmap", "--sync", str(window)], env=env, check=True)
    time.sleep(2)  # the pages learn that they are hidden
    log(f"windows minimized, hands off for {HANDS_OFF:.0f} s")
    minimized = measure(programs, HANDS_OFF)
    for name, process in (("vantorix", shell), ("floor", floor)):
        if process.poll() is not None:
            raise SystemExit(f"the {name} ended during the run: exit code {process.returncode}")
    shell.send_signal(signal.SIGTERM)
    floor.send_signal(signal.SIGTERM)
    report(shown, minimized)


def report(shown: dict, minimized: dict) -> None:
    print(f"idle cost under Xvfb: {HANDS_OFF:.0f} s hands-off per phase after {SETTLE:.0f} s "
          "of settling; CPU in percent of one core")
    print(f"load average (1, 5, 15 min): {' '.join(f'{x:.2f}' for x in os.getloadavg())}")
    print(f"{'':34}{'shown':>10}{'minimized':>11}")
    rows = [("vantorix tree CPU (%)", "vantorix", "cpu", "{:.3f}"),
            ("  the shell's own process", "vantorix", "program", "{:.3f}"),
            ("  its web process", "vantorix", "web", "{:.3f}"),
            ("  its network process", "vantorix", "network", "{:.3f}"),
            ("  the companion", "vantorix", "companion", "{:.3f}"),
            ("the shell's wake-ups (/s)", "vantorix", "wake_ups", "{:.2f}"),
            ("floor tree CPU (%)", "floor", "cpu", "{:.3f}"),
            ("  the floor's own process", "floor", "program", "{:.3f}"),
            ("  its web process", "floor", "web", "{:.3f}"),
            ("  its network process", "floor", "network", "{:.3f}"),
            ("the floor's wake-ups (/s)", "floor", "wake_ups", "{:.2f}")]
    for label, program, key, form in rows:
        print(f"{label:34}{form.format(shown[program][key]):>10}"
              f"{form.format(minimized[program][key]):>11}")
    above = {phase: figures["vantorix"]["cpu"] - figures["floor"]["cpu"]
             for phase, figures in (("shown", shown), ("minimized", minimized))}
    print(f"{'vantorix above the floor (points)':34}{above['shown']:>10.3f}"
          f"{above['minimized']:>11.3f}")
    for phase, figures in (("shown", shown), ("minimized", minimized)):
        print(f"aim: {phase}, the tree at most {AIM_CPU_ABOVE_FLOOR}% of one core above the "
              f"floor: {'met' if above[phase] <= AIM_CPU_ABOVE_FLOOR else 'NOT met'}")
        wake_ups = figures["vantorix"]["wake_ups"]
        print(f"aim: {phase}, the shell's own process at most {AIM_WAKE_UPS:.0f} wake-up a "
              f"second: {'met' if wake_ups <= AIM_WAKE_UPS else 'NOT met'}")


def main() -> int:
    if sys.argv[1:2] != ["--inside"]:
        bin_dir = build(ROOT / os.environ.get("BUILD_DIR", "build"))
        return rerun_in_namespaces(__file__, [str(bin_dir)])
    PR_SET_CHILD_SUBREAPER = 36
    libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    with tempfile.TemporaryDirectory(prefix="vantorix-idle-") as folder:
        try:
            run(Path(sys.argv[2]), Path(folder))
        finally:
            kill_descendants()
    return 0


if __name__ == "__main__":
    sys.exit(main())
