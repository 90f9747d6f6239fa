#!/usr/bin/python3
"""Soak benchmark: the real shell under Xvfb, driven for many minutes through its real page,
with the sample companion and a local update server. Tells whether the shell's own process
grows as a player's actions repeat, and by elimination which action makes it grow.

One run per kind of cycle (bench/soak_page drives them through the page's own bridge
module, each cycle reported to this script):
- `cycle`: a mod status check and a check for a new shell, a mod installation, and a
  companion restart; every fourth restart the companion is first stopped from its panel's
  own button (this script makes the panel's request);
- `checks`, `installs`, `restarts`: each part of the cycle alone;
- `pause` (1.5 s without a call) and parts joined by "+" (`checks+pause`), for elimination;
- `idle`: the page loaded and the companion running, no action at all.

For each run it prints, from the end of the first minute to the end: the shell's RSS and
PSS at both ends (its own process: WebKit's processes and the companion are not counted),
the RSS growth per cycle and per minute (end minus start, and the least-squares slope of
all samples, which noise moves less), the cycles made and the median time of each part,
threads and descriptors at both ends, and the length of the page's session history (kept
by the web view in the shell's process). The aim: the cycle run's RSS grows less than 1 KB
per cycle.

The shell is a development build of ours (build/soak: VANTORIX_DEV_PAGE_URL names this
script's page server, VANTORIX_UPDATE_BASE_URL its update server, tools/demo_server.py
serving what tools/release_mod.py published from the demo mod, and a release feed that
offers 0.3.1); nothing in the product was added for this. Each run has network and process
namespaces of its own (unshare, as root), so runs may go side by side.

usage: bench/shell_soak.py [--minutes M] [--warm-up S] [--prefix COMMAND] [kind ...]
       (default: 11 minutes for `cycle`, 5 for each other kind; cycle, checks, installs,
       restarts and idle, one after the other; Debian's /usr/bin/python3). BUILD_DIR chooses the build folder (default
       build/soak). --prefix runs the shell under a tool (`heaptrack -o FILE`, say).
"""

import argparse
import http.server
import json
import os
import shlex
import shutil
import signal
import statistics
import subprocess
import sys
import threading
import time
import urllib.request
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "shell" / "tests" / "e2e"))
sys.path.insert(0, str(ROOT / "shell" / "tests" / "support"))
from shell_e2e import descendants, in_subreaper_folder  # noqa: E402
from desktop_session import desktop_environment  # noqa: E402

PAGE_PORT = 5184
UPDATE_PORT = 8789
KINDS = ("cycle", "checks", "installs", "restarts", "pause", "idle")
SAMPLE_SECONDS = 5.0
AIM_KB_PER_CYCLE = 1.0


def log(message: str) -> None:
    print(f"soak: {message}", file=sys.stderr, flush=True)


# --- build and release --------------------------------------------------------------------------

def build(build_dir: Path, page_out: Path) -> Path:
    """Builds the development shell and the companion into `build_dir` and the soak page
    into `page_out`; answers the folder of the programs."""
    subprocess.run(["bash", "scripts/setup.sh"], cwd=ROOT, check=True)
    subprocess.run(["cmake", "-S", ".", "-B", build_dir, "-G", "Ninja",
                    "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DVANTORIX_BUILD_TESTS=OFF",
                    f"-DVANTORIX_DEV_PAGE_URL=http://127.0.0.1:{PAGE_PORT}/",
                    f"-DVANTORIX_UPDATE_BASE_URL=http://127.0.0.1:{UPDATE_PORT}"],
                   cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "-j2", "--target", "vantorix_app",
                    "vtx-companion"], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    subprocess.run([ROOT / "page" / "node_modules" / ".bin" / "vite", "build", "--config",
                    ROOT / "bench" / "soak_page" / "vite.config.mjs"],
                   cwd=ROOT, check=True, env=dict(os.environ, BENCH_PAGE_OUT=str(page_out)))
    return build_dir / "bin"


def publish(www: Path) -> None:
    """The demo mod as the publisher releases it, and a release feed that offers 0.3.1 (only
    checked, never installed, so its signature is never verified)."""
    subprocess.run([sys.executable, "-B", ROOT / "tools" / "release_mod.py",
                    ROOT / "tools" / "demo" / "Vantorix", "--notes", "Soak",
                    "--base-url", f"http://127.0.0.1:{UPDATE_PORT}", "--out", www],
                   check=True, stdout=subprocess.DEVNULL)
    package = f"http://127.0.0.1:{UPDATE_PORT}/vantorix/vantorix-0.3.1-linux-x86_64.zip"
    signature = "untrusted comment: soak\nRUT0\ntrusted comment: vantorix 0.3.1 linux-x86_64\nAA==\n"
    (www / "latest.json").write_text(json.dumps({
        "version": "0.3.1", "notes": "Soak.", "date": "2026-12-15T18:00:00Z",
        "platforms": {"linux-x86_64": {"url": package, "signature": signature}}}))


# --- the page's server ------------------------------------------------------------------------

class SoakServer:
    """Serves the page, names the kind of cycle, counts the cycles and stops the companion
    as its panel's button does."""

    def __init__(self, folder: Path, kind: str):
        self.cycles = 0
        self.times: dict[str, list[float]] = {}  # milliseconds per part of a cycle
        self.history = 0  # entries in the page's session history
        self.failure: str | None = None
        server = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *args, **kwargs):
                super().__init__(*args, directory=str(folder), **kwargs)

            def log_message(self, format, *args) -> None:
                pass

            def do_GET(self) -> None:
                if self.path != "/kind":
                    return super().do_GET()
                self.answer(kind.encode())

            def do_POST(self) -> None:
                body = self.rfile.read(int(self.headers.get("Content-Length", 0))).decode()
                if self.path == "/cycle":
                    server.cycles += 1
                    report = json.loads(body)
                    server.history = report["history"]
                    for part, ms in report["times"].items():
                        server.times.setdefault(part, []).append(ms)
                elif self.path == "/stop-companion":
                    panel = body.rsplit("/", 1)[0]
                    request = urllib.request.Request(f"{panel}/api/exit", data=b"",
                                                     headers={"X-Vtx-Panel": "1"})
                    try:
                        urllib.request.urlopen(request, timeout=30).read()
                    except OSError:
                        pass  # the companion may end before its answer is out
                elif self.path == "/failed":
                    server.failure = body
                self.answer(b"")

            def answer(self, content: bytes) -> None:
                self.send_response(200)
                self.send_header("Content-Length", str(len(content)))
                self.end_headers()
                self.wfile.write(content)

        self.http = http.server.ThreadingHTTPServer(("127.0.0.1", PAGE_PORT), Handler)
        threading.Thread(target=self.http.serve_forever, daemon=True).start()


# --- measuring one run --------------------------------------------------------------------------

def figures(pid: int) -> dict:
    """RSS and PSS (KB), threads and descriptors of the shell's own process."""
    status = dict(line.split(":", 1) for line in
                  Path(f"/proc/{pid}/status").read_text().splitlines() if ":" in line)
    pss = next(int(line.split()[1]) for line in
               Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines()
               if line.startswith("Pss:"))
    return {"rss": int(status["VmRSS"].split()[0]), "pss": pss,
            "threads": int(status["Threads"]), "fds": len(os.listdir(f"/proc/{pid}/fd"))}


def the_shell(launched: subprocess.Popen) -> int:
    """The shell's process: the one started, or under a prefix tool its descendant."""
    for _ in range(600):
        for pid in [launched.pid, *descendants()]:
            try:
                if Path(f"/proc/{pid}/comm").read_text().strip() == "vantorix_app":
                    return pid
            except OSError:
                pass
        time.sleep(0.1)
    raise SystemExit("the shell did not start")


def slope(points: list[tuple[int, int]]) -> float:
    """Least-squares growth of the second figure per unit of the first."""
    xs, ys = [x for x, _ in points], [y for _, y in points]
    mean_x, mean_y = statistics.fmean(xs), statistics.fmean(ys)
    spread = sum((x - mean_x) ** 2 for x in xs)
    return sum((x - mean_x) * (y - mean_y) for x, y in points) / spread if spread else 0.0


def soak(kind: str, seconds: float, warm_up: float, prefix: list[str], bin_dir: Path,
         page_dir: Path, work: Path) -> dict:
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    app = work / "app"
    app.mkdir()
    for name in ("vantorix_app", "vtx-companion", "public"):
        source = bin_dir / name
        (shutil.copytree if source.is_dir() else shutil.copy2)(source, app / name)
    www = work / "www"
    publish(www)
    subprocess.Popen([sys.executable, "-B", ROOT / "tools" / "demo_server.py", www,
                      "--port", str(UPDATE_PORT)],
                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    server = SoakServer(page_dir, kind)
    home = work / "home"
    (home / "Zomboid" / "mods").mkdir(parents=True)
    env = desktop_environment(work, home)

    with open(work / "shell.log", "wb") as output:
        launched = subprocess.Popen([*prefix, app / "vantorix_app"], cwd=work, env=env,
                                    stdout=output, stderr=subprocess.STDOUT)
    pid = the_shell(launched)
    started = time.monotonic()
    samples = []  # (seconds, cycles, figures)
    while (elapsed := time.monotonic() - started) < warm_up + seconds:
        if server.failure is not None or launched.poll() is not None:
            raise SystemExit(f"{kind}: the run failed ({server.failure or 'the shell ended'});"
                             " the shell's output:\n" +
                             (work / "shell.log").read_text(errors="replace")[-3000:])
        if elapsed >= warm_up:
            samples.append((elapsed, server.cycles, figures(pid)))
            if len(samples) % 12 == 1:
                log(f"{kind}: {elapsed / 60:.0f} min, {server.cycles} cycles, "
                    f"RSS {samples[-1][2]['rss'] / 1024:.1f} MB")
        time.sleep(SAMPLE_SECONDS)
    # The shell itself, so that a tool it runs under can finish its own work.
    os.kill(pid, signal.SIGTERM)
    launched.wait(300)

    first, last = samples[0], samples[-1]
    cycles = last[1] - first[1]
    if cycles == 0 and kind != "idle":
        raise SystemExit(f"{kind}: no cycle was made after the first {warm_up:.0f} s")
    return {"kind": kind, "cycles": cycles, "minutes": (last[0] - first[0]) / 60,
            "start": first[2], "end": last[2],
            "per cycle": slope([(c, f["rss"]) for _, c, f in samples]),
            "per minute": slope([(t / 60, f["rss"]) for t, _, f in samples]),
            "times": {part: statistics.median(ms) for part, ms in server.times.items()},
            "history": server.history}


def report(result: dict) -> None:
    start, end, cycles = result["start"], result["end"], result["cycles"]
    times = ", ".join(f"{part} {ms:.0f} ms" for part, ms in result["times"].items())
    print(f"{result['kind']:>9}: {cycles} cycles in {result['minutes']:.1f} min "
          f"({cycles / result['minutes']:.0f}/min){'; median ' + times if times else ''}",
          flush=True)
    for figure in ("rss", "pss"):
        grown = end[figure] - start[figure]
        each = f", {grown / cycles:+.2f} KB/cycle" if cycles else ""
        print(f"{'':>11}{figure.upper()} {start[figure] / 1024:.1f} -> {end[figure] / 1024:.1f} MB"
              f"{each} (end minus start)")
    each = f"{result['per cycle']:+.2f} KB/cycle, " if cycles else ""
    print(f"{'':>11}RSS slope: {each}{result['per minute']:+.1f} KB/min")
    print(f"{'':>11}threads {start['threads']} -> {end['threads']}, "
          f"descriptors {start['fds']} -> {end['fds']}; "
          f"the page's history: {result['history']} entries", flush=True)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("kinds", nargs="*", metavar="kind", help=" ".join(KINDS))
    parser.add_argument("--minutes", type=float, help="measured minutes of each run")
    parser.add_argument("--warm-up", type=float, default=60.0, help="seconds not measured")
    parser.add_argument("--prefix", default="", help="a tool to run the shell under")
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    args.kinds = args.kinds or ["cycle", "checks", "installs", "restarts", "idle"]
    if unknown := {part for kind in args.kinds for part in kind.split("+")} - set(KINDS):
        parser.error(f"unknown kinds: {' '.join(sorted(unknown))}")
    build_dir = Path(os.environ.get("BUILD_DIR", ROOT / "build" / "soak")).resolve()
    page_dir = build_dir / "soak_page"

    if not args.inside:
        bin_dir = build(build_dir, page_dir)
        log(f"load average before: {os.getloadavg()[0]:.1f}")
        for kind in args.kinds:
            # Network and process namespaces of its own: the ports meet nothing else, and
            # everything the run starts ends with it.
            minutes = args.minutes or (11 if kind == "cycle" else 5)
            code = subprocess.call(["unshare", "--net", "--pid", "--fork", "--mount-proc",
                                    sys.executable, "-B", __file__, "--inside", kind,
                                    "--minutes", str(minutes), "--warm-up", str(args.warm_up),
                                    "--prefix", args.prefix])
            if code != 0:
                return code
        log(f"load average after: {os.getloadavg()[0]:.1f}")
        return 0

    [kind] = args.kinds
    result = {}

    def run(work: Path) -> None:
        result.update(soak(kind, args.minutes * 60, args.warm_up, shlex.split(args.prefix),
                           build_dir / "bin", page_dir, work))

    in_subreaper_folder("vantorix-soak-", run)
    report(result)
    if kind == "cycle":
        met = result["per cycle"] < AIM_KB_PER_CYCLE
        print(f"{'':>11}aim: less than {AIM_KB_PER_CYCLE:.0f} KB/cycle: "
              f"{'met' if met else 'missed'}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
