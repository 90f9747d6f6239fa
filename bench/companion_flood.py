#!/usr/bin/python3
"""Companion flood benchmark: the real shell under Xvfb with a companion that writes 1 GB to
its standard output as fast as the shell takes it, in four shapes: short lines, one line that
never ends, ready lines that announce the same address again and again, and ready lines that
announce two addresses in turn. Prints, for each:

- the memory (RSS) of the shell's own process and of its web processes while idle and at its
  highest during the flood, and the differences (the web processes see only what reaches the
  page: a flood of events grows them);
- the answer time of a command from the page: the page (bench/flood_page, the shell page as
  it ships with a probe beside it) calls `companion_url` every 50 ms through its own bridge
  module and reports each time; median, p99 and the slowest call while idle and during the
  flood;
- how fast the output went through (MB/s).

The shell is the development build of the start-up benchmark (build/bench), which loads its
page from this benchmark's own server; nothing in the product was added for this.

usage: bench/companion_flood.py [megabytes [shape...]]
       (default 1024 MB and every shape: lines, endless, ready, ready-2; Debian's /usr/bin/python3)
BUILD_DIR chooses the build folder (default build/bench).
"""

import math
import os
import queue
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "bench"))
from shell_startup import PageServer, build, comm, is_descendant, log  # noqa: E402
from shell_e2e import descendants, in_subreaper_folder  # noqa: E402  (shell_startup's path)
from desktop_session import rerun_in_namespaces, start_session_bus, start_xvfb  # noqa: E402

IDLE_SECONDS = 3.0
SAMPLE_SECONDS = 0.05
AIM_MEMORY_MB = 64
AIM_ANSWER_MS = 100
SHAPES = ("lines", "endless", "ready", "ready-2")

# Waits for the benchmark's go, then writes BENCH_BYTES of output in 1 MiB writes and notes
# when it is done; then idles, so that its end is no part of the measurement.
COMPANION = """#!/usr/bin/python3
import os, time
go, done = os.environ["BENCH_GO"], os.environ["BENCH_DONE"]
total = int(os.environ["BENCH_BYTES"])
unit = {
    "lines": b"una linea del companion" * 4 + b"\\n",
    "endless": b"x" * 4096,
    "ready": b"VTX_READY http://127.0.0.1:9/panel.html\\n",
    "ready-2": b"VTX_READY http://127.0.0.1:9/a.html\\nVTX_READY http://127.0.0.1:9/b.html\\n",
}[os.environ["BENCH_SHAPE"]]
block = unit * ((1 << 20) // len(unit))
while not os.path.exists(go):
    time.sleep(0.05)
started, written = time.monotonic(), 0
while written < total:
    written += os.write(1, block)
open(done, "w").write(str(time.monotonic() - started))
while True:
    time.sleep(60)
"""


def rss_mb(pid: int) -> float:
    """The RSS of `pid`; 0 once it has ended."""
    try:
        for line in Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    except OSError:
        return 0.0
    raise SystemExit(f"no memory figure for {pid}")


def web_processes(shell: int) -> list[int]:
    return [pid for pid in descendants() if comm(pid) == "WebKitWebProces" and is_descendant(pid, shell)]


def answer_times(server: PageServer) -> list[float]:
    """The answer times that the page reported since the last call."""
    times = []
    while not server.reports.empty():
        times.append(server.reports.get()["ms"])
    return times


def one_run(shape: str, megabytes: int, bin_dir: Path, env: dict, server: PageServer,
            work: Path) -> dict:
    run = work / shape
    app = run / "app"
    app.mkdir(parents=True)
    shutil.copy2(bin_dir / "vantorix_app", app / "vantorix_app")
    (app / "vtx-companion").write_text(COMPANION)
    (app / "vtx-companion").chmod(0o755)
    home = run / "home"
    go, done = run / "go", run / "done"
    env = dict(env, HOME=str(home), XDG_CONFIG_HOME=str(home / "config"),
               XDG_CACHE_HOME=str(home / "cache"), XDG_DATA_HOME=str(home / "data"),
               BENCH_GO=str(go), BENCH_DONE=str(done), BENCH_SHAPE=shape,
               BENCH_BYTES=str(megabytes << 20))
    answer_times(server)  # late reports of the previous run's page
    with open(run / "shell.log", "wb") as output:
        shell = subprocess.Popen([app / "vantorix_app"], env=env, stdout=output, stderr=output)
    try:
        try:
            server.reports.get(timeout=60)
        except queue.Empty:
            raise SystemExit("the page sent no answer times; the shell's output:\n" +
                             (run / "shell.log").read_text(errors="replace")[-3000:])
        answer_times(server)
        web = web_processes(shell.pid)
        idle, web_idle = [], []
        end = time.monotonic() + IDLE_SECONDS
        while time.monotonic() < end:
            idle.append(rss_mb(shell.pid))
            web_idle.append(sum(map(rss_mb, web)))
            time.sleep(SAMPLE_SECONDS)
        idle_times = answer_times(server)

        go.touch()
        peak = web_peak = 0.0
        # Until the flood is written and a little after: events still queued for the page
        # hold memory after the companion is done.
        caught_up = None
        while caught_up is None or time.monotonic() < caught_up:
            if shell.poll() is not None:
                raise SystemExit(f"the shell ended during the flood ({shell.returncode})")
            peak = max(peak, rss_mb(shell.pid))
            web_peak = max(web_peak, sum(map(rss_mb, web)))
            time.sleep(SAMPLE_SECONDS)
            if caught_up is None and done.exists():
                caught_up = time.monotonic() + IDLE_SECONDS
        seconds = float(done.read_text())
        flood_times = answer_times(server)
    finally:
        shell.terminate()
        try:
            shell.wait(20)
        except subprocess.TimeoutExpired:
            shell.kill()
    return {"idle": statistics.median(idle), "peak": peak, "web_idle": statistics.median(web_idle),
            "web_peak": web_peak, "seconds": seconds,
            # A page that answered nothing meanwhile counts as one endless answer.
            "idle_times": sorted(idle_times) or [math.inf],
            "flood_times": sorted(flood_times) or [math.inf]}


def percentile(times: list[float], share: float) -> float:
    return times[min(len(times) - 1, int(len(times) * share))]


def report(results: dict, megabytes: int) -> None:
    print(f"companion flood: {megabytes} MB to standard output, the real shell under Xvfb")
    print(f"{'':10}{'memory idle':>12}{'peak':>8}{'growth':>8}{'web idle':>10}{'peak':>8}{'growth':>8}"
          f"{'answer ms idle':>16}{'flood median':>14}{'p99':>7}{'max':>7}{'calls':>7}{'MB/s':>8}")
    for shape, run in results.items():
        flood = run["flood_times"]
        print(f"{shape:10}{run['idle']:>10.1f}MB{run['peak']:>6.1f}MB{run['peak'] - run['idle']:>6.1f}MB"
              f"{run['web_idle']:>8.1f}MB{run['web_peak']:>6.1f}MB{run['web_peak'] - run['web_idle']:>6.1f}MB"
              f"{statistics.median(run['idle_times']):>16.1f}{statistics.median(flood):>14.1f}"
              f"{percentile(flood, 0.99):>7.1f}{flood[-1]:>7.1f}{len(flood):>7}"
              f"{megabytes / run['seconds']:>8.0f}")
    for shape, run in results.items():
        growth = max(run["peak"] - run["idle"], run["web_peak"] - run["web_idle"])
        print(f"aim ({shape}): memory of each within {AIM_MEMORY_MB} MB of idle: "
              f"{'met' if growth <= AIM_MEMORY_MB else 'NOT met'} ({growth:.1f} MB); "
              f"every answer under {AIM_ANSWER_MS} ms: "
              f"{'met' if run['flood_times'][-1] < AIM_ANSWER_MS else 'NOT met'} "
              f"(slowest {run['flood_times'][-1]:.1f} ms)")


def main() -> int:
    # What may need the network is installed first; the rest runs in network and process
    # namespaces of its own: the shell's one-instance claim is per user and network
    # namespace, so no other shell of this user meets it.
    if sys.argv[1:2] != ["--inside"]:
        subprocess.run(["bash", "scripts/setup.sh"], cwd=ROOT, check=True)
        return rerun_in_namespaces(__file__, sys.argv[1:])
    del sys.argv[1]
    megabytes = int(sys.argv[1]) if len(sys.argv) > 1 else 1024
    shapes = sys.argv[2:] or SHAPES
    if unknown := set(shapes) - set(SHAPES):
        raise SystemExit(f"unknown shapes: {sorted(unknown)}")
    build_dir = ROOT / os.environ.get("BUILD_DIR", "build/bench")

    def bench(work: Path) -> None:
        bin_dir = build(build_dir, work / "page", "flood_page")
        server = PageServer(work / "page")
        (work / "run").mkdir(mode=0o700)
        env = {key: value for key, value in os.environ.items()
               if not key.startswith(("VTX_", "DBUS_", "WEBKIT_")) and key != "OneDrive"}
        env.update({"NO_AT_BRIDGE": "1", "XDG_RUNTIME_DIR": str(work / "run"),
                    "WEBKIT_DISABLE_COMPOSITING_MODE": "1"})
        env["DISPLAY"] = start_xvfb()
        env["DBUS_SESSION_BUS_ADDRESS"] = start_session_bus(work, env)
        results = {}
        for shape in shapes:
            results[shape] = one_run(shape, megabytes, bin_dir, env, server, work)
            log(f"{shape}: done in {results[shape]['seconds']:.1f} s")
        report(results, megabytes)

    in_subreaper_folder("vantorix-flood-", bench)
    return 0


if __name__ == "__main__":
    sys.exit(main())
