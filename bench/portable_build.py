#!/usr/bin/python3
"""What the portable Linux build costs: the shell as built until now (Debian's shared
wxWidgets 3.2.2, on WebKitGTK 4.0) beside the portable build that is shipped (wxWidgets 3.2.8,
libzip and Brotli linked in, on WebKitGTK 4.1), both Release builds of the same source that
load the start-up benchmark's page from its server, runs interleaved under one Xvfb. Prints:

- the package: the size of the linux-x86_64 ZIP that tools/release_shell.py makes of each
  build (signed with a throw-away key), and of the shell's executable;
- the start: the median time from process start to the page's first command;
- the memory (PSS) of the program and its web view processes once the companion's panel is
  shown, in all and for the program's own process, its web processes and its network
  process apart (medians);

then the portable build against the other (ratio and difference), the aims (start at most
5% slower, at most 10 MB more memory) and the load average before and after.

usage: bench/portable_build.py [runs]      (default 7; Debian's /usr/bin/python3)
The builds go into build/bench-today and build/bench-portable.
"""

import os
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "bench"))
sys.path.insert(0, str(ROOT / "shell" / "tests" / "e2e"))
from shell_startup import (MEMORY_ROWS, PageServer, build_page, build_shell,  # noqa: E402
                           load_line, log, one_run, session_env)
from shell_e2e import kill_descendants, libc  # noqa: E402
from desktop_session import rerun_in_namespaces  # noqa: E402

SIDES = {"today": (), "portable": ("-DVANTORIX_PORTABLE=ON",)}
MB = 1024 * 1024


def package_size(bin_dir: Path, work: Path) -> float:
    """The size of the published linux-x86_64 package, in MB."""
    keys = work / "keys"
    if not keys.exists():
        keys.mkdir()
        subprocess.run(["minisign", "-G", "-W", "-p", keys / "bench.pub", "-s", keys / "bench.key"],
                       check=True, stdout=subprocess.DEVNULL)
    out = work / f"release-{bin_dir.parent.name}"
    subprocess.run([sys.executable, "-B", ROOT / "tools" / "release_shell.py", "--app-folder",
                    bin_dir, "--secret-key", keys / "bench.key", "--base-url",
                    "http://127.0.0.1", "--out", out], check=True, stdout=subprocess.DEVNULL)
    return next(out.glob("*-linux-x86_64.zip")).stat().st_size / MB


def main() -> int:
    # What may need the network is installed first; the rest runs in network and process
    # namespaces of its own: the shell's one-instance claim is per user and network
    # namespace, so no other shell of this user meets it.
    if sys.argv[1:2] != ["--inside"]:
        subprocess.run(["bash", "scripts/linux-deps.sh"], cwd=ROOT, check=True)
        subprocess.run(["bash", "scripts/setup.sh"], cwd=ROOT, check=True)
        return rerun_in_namespaces(__file__, sys.argv[1:])
    del sys.argv[1]
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 7
    PR_SET_CHILD_SUBREAPER = 36
    libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    with tempfile.TemporaryDirectory(prefix="vantorix-bench-") as folder:
        work = Path(folder)
        try:
            bins = {side: build_shell(ROOT / "build" / f"bench-{side}", *options,
                                      build_type="Release")
                    for side, options in SIDES.items()}
            build_page(work / "page")
            sizes = {side: {"package": package_size(bin_dir, work),
                            "executable": (bin_dir / "vantorix_app").stat().st_size / MB}
                     for side, bin_dir in bins.items()}
            server = PageServer(work / "page")
            env = session_env(work)
            load_before = os.getloadavg()
            results = {side: [] for side in SIDES}
            for run in range(runs):
                for side, bin_dir in bins.items():
                    figures = one_run([bin_dir / "vantorix_app"], env, server, work)
                    results[side].append(figures)
                    log(f"run {run + 1}/{runs} {side:8}: start {figures['start']:7.1f} ms, "
                        f"memory {figures['memory']:6.1f} MB")
            report(sizes, results, runs, load_before, os.getloadavg())
        finally:
            kill_descendants()
    return 0


def report(sizes: dict, results: dict, runs: int, load_before: tuple,
           load_after: tuple) -> None:
    def value(side: str, key: str) -> float:
        if key in sizes[side]:
            return sizes[side][key]
        return statistics.median(run[key] for run in results[side])

    rows = [("package (MB)", "package", "{:.2f}"),
            ("executable (MB)", "executable", "{:.2f}"),
            ("start (ms)", "start", "{:.1f}"),
            *MEMORY_ROWS]
    print(f"portable build against today's: medians of {runs} interleaved runs under Xvfb")
    print(load_line(load_before, load_after))
    print(f"{'':30}{'today':>10}{'portable':>10}{'ratio':>8}{'difference':>12}")
    for label, key, form in rows:
        today, portable = value("today", key), value("portable", key)
        print(f"{label:30}{form.format(today):>10}{form.format(portable):>10}"
              f"{portable / today:>8.3f}{form.format(portable - today):>12}")
    aims = [("start at most 5% slower", value("portable", "start") <= 1.05 * value("today", "start")),
            ("at most 10 MB more memory",
             value("portable", "memory") - value("today", "memory") <= 10)]
    for aim, met in aims:
        print(f"aim: {aim}: {'met' if met else 'NOT met'}")


if __name__ == "__main__":
    sys.exit(main())
