#!/usr/bin/python3
"""Shell start-up benchmark: the real shell against the floor (the same page in a bare
wxWidgets web view, bench/floor_window.cpp: what the window and the web view cost without
anything of ours) and against pywebview (Debian's python3-webview), all on the same
WebKitGTK under Xvfb, runs interleaved. Prints the median over the runs of:

- the start: the time from process start to the page's first command (the first call after
  the bridge's hello) for the shell and pywebview, and to the page's first script for the
  floor, which has no native side to call; each stamped by the page on the wall clock;
- the total memory (PSS) of the program and its web view processes once the companion's
  panel has loaded in its frame (the sample companion, not counted), and each kind of
  process apart; for the floor, once the page has been drawn;
- the bridge round trip of the shell and pywebview: 1,000 sequential `companion_url` calls
  from the page, timed in 100 blocks of ten because the page's clock ticks in whole
  milliseconds (median and p99 of the blocks' per-call times), and the mean per call over
  the whole run; then single calls held against 0.3 ms and 1 ms (see the page): the share
  under 0.3 ms must pass one half for a median under 0.3 ms, the share under 1 ms must pass
  99% for a 99th percentile under 1 ms.

Then the ratios of the shell to the floor and to pywebview, the aims, and the machine's load
average before and after (the machine may be shared: the runs are interleaved so that load
falls on every side alike).

The page is the shell page itself (bench/shell_page: the same App, input guard and bridge
module, with the measurements around them), served from 127.0.0.1:5183 to every program, so
the shell is a development build of ours (VANTORIX_DEV_PAGE_URL), which loads its page from
there: nothing in the product was added for this. On pywebview's side a few lines of Python
register the same message handler on pywebview's web view and play the native side.

usage: bench/shell_startup.py [runs]      (default 7; Debian's /usr/bin/python3)
BUILD_DIR chooses the build folder (default build/bench).
"""

import http.server
import json
import os
import queue
import secrets
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "shell" / "tests" / "e2e"))
from shell_e2e import descendants, kill_descendants, libc  # noqa: E402
from desktop_session import rerun_in_namespaces, start_session_bus, start_xvfb  # noqa: E402

PORT = 5183
PAGE_URL = f"http://127.0.0.1:{PORT}/"
SETTLE = 1.0  # seconds between the panel's load and the memory reading


def log(message: str) -> None:
    print(message, file=sys.stderr, flush=True)


# --- build ------------------------------------------------------------------------------------------

def build(build_dir: Path, page_out: Path, page: str = "shell_page") -> Path:
    """Builds the development shell, the companion and the floor into `build_dir`, and the
    benchmark's page (a folder of bench/) into `page_out`; answers the folder of the
    programs."""
    bin_dir = build_shell(build_dir)
    wx = subprocess.run(["wx-config", "--cxxflags", "--libs", "webview,core,base"], check=True,
                        capture_output=True, text=True).stdout.split()
    subprocess.run(["g++", "-std=c++20", "-O2", ROOT / "bench" / "floor_window.cpp", "-o",
                    bin_dir / "floor_window", *wx], check=True)
    build_page(page_out, page)
    return bin_dir


def build_shell(build_dir: Path, *options: str, build_type: str = "RelWithDebInfo") -> Path:
    """The shell that loads its page from the benchmark's server, and the companion, built
    into `build_dir` with the CMake `options`; answers the folder of the programs."""
    subprocess.run(["bash", "scripts/setup.sh"], cwd=ROOT, check=True)
    subprocess.run(["cmake", "-S", ".", "-B", build_dir, "-G", "Ninja",
                    f"-DCMAKE_BUILD_TYPE={build_type}", "-DVANTORIX_BUILD_TESTS=OFF",
                    f"-DVANTORIX_DEV_PAGE_URL={PAGE_URL}", *options],
                   cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "-j2", "--target", "vantorix_app",
                    "vtx-companion"], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    return build_dir / "bin"


def build_page(page_out: Path, page: str = "shell_page") -> None:
    """The benchmark's page (a folder of bench/), built into `page_out`."""
    subprocess.run([ROOT / "page" / "node_modules" / ".bin" / "vite", "build", "--config",
                    ROOT / "bench" / page / "vite.config.mjs"],
                   cwd=ROOT, check=True, env=dict(os.environ, BENCH_PAGE_OUT=str(page_out)))


# --- the page's server --------------------------------------------------------------------------------

class PageServer:
    """Serves the page and takes its reports; the first report of a run is held until the
    memory has been read."""

    def __init__(self, folder: Path):
        self.reports: queue.Queue = queue.Queue()
        self.measured = threading.Event()
        server = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *args, **kwargs):
                super().__init__(*args, directory=str(folder), **kwargs)

            def log_message(self, format, *args) -> None:
                pass

            def do_POST(self) -> None:
                figures = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
                server.reports.put(figures)
                if "panelShown" in figures:
                    server.measured.wait(60)
                self.send_response(204)
                self.end_headers()

        self.http = http.server.ThreadingHTTPServer(("127.0.0.1", PORT), Handler)
        threading.Thread(target=self.http.serve_forever, daemon=True).start()

    def next_report(self, timeout: float = 120) -> dict:
        return self.reports.get(timeout=timeout)


# --- measuring one run -----------------------------------------------------------------------------

def pss_mb(root: int) -> dict:
    """PSS of `root` and its descendants, leaving out the companion and its own children:
    the whole, and the program's own process, its web processes and its network process
    apart (pywebview's program is the Python interpreter)."""
    tree = [root] + [pid for pid in descendants() if is_descendant(pid, root)]
    companions = {pid for pid in tree if comm(pid) == "vtx-companion"}
    kinds = {"WebKitWebProces": "web memory", "WebKitNetworkPr": "network memory"}
    parts = {"memory": 0.0, "program memory": 0.0, "web memory": 0.0, "network memory": 0.0}
    for pid in tree:
        if pid in companions or any(is_descendant(pid, c) for c in companions):
            continue
        kind = "program memory" if pid == root else kinds.get(comm(pid), "program memory")
        try:
            for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
                if line.startswith("Pss:"):
                    megabytes = int(line.split()[1]) / 1024
                    parts[kind] += megabytes
                    parts["memory"] += megabytes
        except OSError:
            pass
    return parts


def comm(pid: int) -> str:
    try:
        return Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return ""


def is_descendant(pid: int, ancestor: int) -> bool:
    while pid > 1:
        try:
            pid = int(Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            return False
        if pid == ancestor:
            return True
    return False


def one_run(command: list, env: dict, server: PageServer, work: Path) -> dict:
    home = Path(tempfile.mkdtemp(dir=work))
    env = dict(env, HOME=str(home), XDG_CONFIG_HOME=str(home / "config"),
               XDG_CACHE_HOME=str(home / "cache"), XDG_DATA_HOME=str(home / "data"))
    server.measured.clear()
    with open(work / "program.log", "ab") as output:
        started = time.time() * 1000
        program = subprocess.Popen(command, env=env, stdout=output, stderr=output)
    try:
        shown = server.next_report()
        time.sleep(SETTLE)
        memory = pss_mb(program.pid)
        server.measured.set()
        if "firstCommand" in shown:
            round_trips = server.next_report()
    except queue.Empty:
        raise SystemExit(f"{command[0]} sent no figures; its output:\n" +
                         (work / "program.log").read_text(errors="replace")[-3000:])
    finally:
        program.send_signal(signal.SIGTERM)
        try:
            program.wait(20)
        except subprocess.TimeoutExpired:
            program.kill()
        # What the program left behind (pywebview's web processes, the companions).
        for pid in descendants():
            if comm(pid) not in ("Xvfb", "dbus-daemon"):
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        shutil.rmtree(home, ignore_errors=True)
    figures = {"first script": shown["firstScript"] - started, **memory}
    if "firstCommand" not in shown:
        return dict(figures, start=figures["first script"])
    trips = sorted(round_trips["roundTrips"])
    return dict(figures, start=shown["firstCommand"] - started,
                median=statistics.median(trips), p99=trips[int(len(trips) * 0.99) - 1],
                mean=round_trips["mean"], under03=round_trips["under03"],
                under1=round_trips["under1"])


# --- pywebview's side: the same page, the native side played in Python -------------------------------

def run_peer(bin_dir: Path) -> None:
    """pywebview's window and web view, with the page's message handler registered on that
    web view as the shell registers it (pywebview's own js_api passes calls through the
    document title and polls for answers every 100 ms: it would lose calls made in one turn,
    and measure its polling)."""
    import gi
    gi.require_version("WebKit2", "4.0")
    from gi.repository import GLib, WebKit2

    import webview
    from webview.platforms import gtk as backend

    token = secrets.token_hex(32)
    listened: set = set()
    panel = {"url": None}
    views = []

    def send(message: dict) -> None:
        script = f"window.__vantorix_receive({json.dumps(message)});"
        views[0].run_javascript(script, None, None, None)

    answers = {
        "app.version": "0.3.0",
        "companion_running": True,
        "get_settings": {"modsDir": None, "port": None, "resolvedModsDir": None,
                         "resolvedZomboidDir": None, "zomboidDir": None},
        "mod_status": {"installed": None, "available": None, "update_available": False,
                       "error": None},
        "notification.is_permission_granted": False,
        "notification.request_permission": "denied",
    }

    def on_message(_manager, result) -> None:
        message = json.loads(result.get_js_value().to_string())
        if message["cmd"] == "__hello":
            return send({"kind": "token", "token": token})
        if message["token"] != token:
            return None
        cmd, args = message["cmd"], message.get("args") or {}
        if cmd == "__listen":
            listened.add(args["event"])
        value = panel["url"] if cmd == "companion_url" else answers.get(cmd)
        return send({"kind": "resolve", "id": message["id"], "value": value})

    class WebKitWithHandler:
        """WebKit as pywebview's backend sees it: its web view comes with the handler."""

        def __getattr__(self, name):
            return getattr(WebKit2, name)

        @staticmethod
        def WebView():
            manager = WebKit2.UserContentManager()
            manager.connect("script-message-received::vantorix", on_message)
            manager.register_script_message_handler("vantorix")
            manager.add_script(WebKit2.UserScript.new(
                "window.vantorix = window.webkit.messageHandlers.vantorix;",
                WebKit2.UserContentInjectedFrames.TOP_FRAME,
                WebKit2.UserScriptInjectionTime.START, None, None))
            views.append(WebKit2.WebView.new_with_user_content_manager(manager))
            return views[-1]

    backend.webkit = WebKitWithHandler()

    companion = subprocess.Popen([bin_dir / "vtx-companion"], stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                 env=dict(os.environ, VTX_PUBLIC_DIR=str(bin_dir / "public")))

    def watch() -> None:
        for line in companion.stdout:
            words = line.decode(errors="replace").split()
            if len(words) > 1 and words[0].startswith("VTX_READY"):
                panel["url"] = words[1]
                if "companion-ready" in listened:
                    event = {"kind": "event", "event": "companion-ready", "payload": words[1]}
                    GLib.idle_add(send, event)

    threading.Thread(target=watch, daemon=True).start()
    webview.create_window("Vantorix", PAGE_URL, width=1240, height=860, min_size=(900, 620))
    webview.start(gui="gtk")
    companion.kill()


def session_env(work: Path) -> dict:
    """The environment of the programs measured: a virtual display and a session bus of their
    own, a runtime folder in work, nothing of the caller's shell or web view settings."""
    (work / "run").mkdir(mode=0o700)
    env = {key: value for key, value in os.environ.items()
           if not key.startswith(("VTX_", "DBUS_", "WEBKIT_")) and key != "OneDrive"}
    env.update({"NO_AT_BRIDGE": "1", "XDG_RUNTIME_DIR": str(work / "run")})
    env["DISPLAY"] = start_xvfb()
    env["DBUS_SESSION_BUS_ADDRESS"] = start_session_bus(work, env)
    return env


# --- the report -----------------------------------------------------------------------------------------

MEMORY_ROWS = [("memory, panel shown (MB PSS)", "memory", "{:.1f}"),
               ("  program's own process", "program memory", "{:.1f}"),
               ("  web processes", "web memory", "{:.1f}"),
               ("  network process", "network memory", "{:.1f}")]


def load_line(before: tuple, after: tuple) -> str:
    return ("load average (1, 5, 15 min): before " + " ".join(f"{x:.2f}" for x in before) +
            ", after " + " ".join(f"{x:.2f}" for x in after))


def main() -> int:
    if sys.argv[1:2] == ["--peer"]:
        run_peer(Path(sys.argv[2]))
        return 0
    # What may need the network is installed first; the rest runs in network and process
    # namespaces of its own: the shell's one-instance claim is per user and network
    # namespace, so no other shell of this user meets it.
    if sys.argv[1:2] != ["--inside"]:
        subprocess.run(["bash", "scripts/setup.sh"], cwd=ROOT, check=True)
        return rerun_in_namespaces(__file__, sys.argv[1:])
    del sys.argv[1]
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 7
    build_dir = ROOT / os.environ.get("BUILD_DIR", "build/bench")

    PR_SET_CHILD_SUBREAPER = 36
    libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    with tempfile.TemporaryDirectory(prefix="vantorix-bench-") as folder:
        work = Path(folder)
        try:
            bin_dir = build(build_dir, work / "page")
            server = PageServer(work / "page")
            env = session_env(work)
            sides = {"vantorix": [bin_dir / "vantorix_app"],
                     "floor": [bin_dir / "floor_window", PAGE_URL],
                     "pywebview": ["/usr/bin/python3", __file__, "--peer", bin_dir]}
            load_before = os.getloadavg()
            results = {side: [] for side in sides}
            for run in range(runs):
                for side, command in sides.items():
                    results[side].append(one_run(command, env, server, work))
                    figures = results[side][-1]
                    trips = (f", round trip median {figures['median']:.3f} ms, p99 "
                             f"{figures['p99']:.3f} ms, mean {figures['mean']:.3f} ms, under "
                             f"0.3 ms {figures['under03']:.1%}, under 1 ms "
                             f"{figures['under1']:.1%}") if "median" in figures else ""
                    log(f"run {run + 1}/{runs} {side:9}: start {figures['start']:7.1f} ms, "
                        f"memory {figures['memory']:6.1f} MB{trips}")
            report(results, runs, load_before, os.getloadavg())
        finally:
            kill_descendants()
    return 0


def report(results: dict, runs: int, load_before: tuple, load_after: tuple) -> None:
    def med(side: str, key: str) -> float:
        return statistics.median(run[key] for run in results[side])

    def cell(side: str, key: str, form: str) -> str:
        return form.format(med(side, key)) if key in results[side][0] else "-"

    def ratio(side: str, key: str, other: str) -> str:
        if key not in results[other][0] or med(other, key) == 0:
            return "-"
        return f"{med(side, key) / med(other, key):.2f}"

    rows = [("start (ms)", "start", "{:.1f}"),
            ("first script (ms)", "first script", "{:.1f}"),
            *MEMORY_ROWS,
            ("round trip median (ms)", "median", "{:.3f}"),
            ("round trip p99 (ms)", "p99", "{:.3f}"),
            ("round trip mean (ms)", "mean", "{:.3f}"),
            ("calls under 0.3 ms (share)", "under03", "{:.3f}"),
            ("calls under 1 ms (share)", "under1", "{:.3f}")]
    print(f"shell start-up, memory and bridge: median of {runs} interleaved runs under Xvfb")
    print("start: to the first command (vantorix, pywebview), to the first script (floor)")
    print(load_line(load_before, load_after))
    print(f"{'':30}{'vantorix':>10}{'floor':>10}{'pywebview':>11}{'/floor':>8}{'/pywebview':>11}")
    for label, key, form in rows:
        print(f"{label:30}{cell('vantorix', key, form):>10}{cell('floor', key, form):>10}"
              f"{cell('pywebview', key, form):>11}{ratio('vantorix', key, 'floor'):>8}"
              f"{ratio('vantorix', key, 'pywebview'):>11}")
    aims = [("start at most 1.0 of the floor's",
             med("vantorix", "start") <= med("floor", "start")),
            ("memory at most 1.0 of the floor's",
             med("vantorix", "memory") <= med("floor", "memory")),
            ("round trip median under 0.3 ms (over half the calls under 0.3 ms, every run)",
             min(run["under03"] for run in results["vantorix"]) > 0.5),
            ("round trip p99 under 1 ms (over 99% of the calls under 1 ms, every run)",
             min(run["under1"] for run in results["vantorix"]) > 0.99)]
    for aim, met in aims:
        print(f"aim: {aim}: {'met' if met else 'NOT met'}")


if __name__ == "__main__":
    sys.exit(main())
