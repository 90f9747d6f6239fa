#!/usr/bin/python3
"""End to end: one shell per user, under Xvfb with the test's companion beside it.

- A second start, while a window of the test's own has the input focus, exits with code 0
  within a second of processor time, opens no window and starts no companion; the first
  window gets the focus back (with no window manager here, presenting a window raises and
  focuses it directly). Nearly all of that second start is the loading of the libraries
  (about 0.3 s here), which on a loaded machine (parallel tests) waits for the processor: the
  bound on the wall clock is looser, and still far below the ten seconds of a restart's wait.
- A start marked as the shell's own restart (VANTORIX_RESTART, as the self-update and the
  installer set it) is not turned away: it waits while the old shell runs, runs once that one
  has closed, and its companion does not inherit the mark.
- A shell killed with SIGKILL leaves its lock file and socket behind: the next start runs all
  the same, and a start after that hands over to it.

Every process started here is a descendant of this one, which makes itself their subreaper;
all of them are killed at the end, pass or fail.
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
sys.path.insert(0, str(Path(__file__).resolve().parent))
from desktop_session import close_window, desktop_environment, wait_for  # noqa: E402
from shell_e2e import Record, alive, in_subreaper_folder  # noqa: E402

HANDOVER_CPU_LIMIT = 1.0  # seconds of processor time of the second start
HANDOVER_WALL_LIMIT = 8.0  # seconds from the second start to its exit
RESTART_MARK = "VANTORIX_RESTART"


def log(message: str) -> None:
    print(f"e2e: {message}", flush=True)


class Desktop:
    def __init__(self, work: Path, shell: Path, companion: Path):
        self.app = work / "app"
        (self.app / "public").mkdir(parents=True)
        shutil.copy2(shell, self.app / "vantorix_app")
        shutil.copy2(companion, self.app / "vtx-companion")
        (self.app / "public" / "panel.html").write_text("<!doctype html><p>Panel</p>")
        home = work / "home"
        (home / "Zomboid" / "mods").mkdir(parents=True)
        self.record = Record(work / "companions.jsonl")
        self.env = desktop_environment(work, home, E2E_RECORD=str(self.record.path))
        self.log = open(work / "shell.log", "ab")

    def start(self, **extra: str) -> subprocess.Popen:
        return subprocess.Popen([self.app / "vantorix_app"], cwd=self.app,
                                env=dict(self.env, **extra), stdout=self.log,
                                stderr=subprocess.STDOUT)

    def xdotool(self, *arguments: str) -> list[int]:
        found = subprocess.run(["xdotool", *arguments], env=self.env, capture_output=True,
                               text=True)
        return [int(word) for word in found.stdout.split()]

    def windows(self, pid: int) -> list[int]:
        return self.xdotool("search", "--all", "--onlyvisible", "--pid", str(pid),
                            "--name", "^Vantorix$")

    def all_shell_windows(self) -> list[int]:
        return self.xdotool("search", "--onlyvisible", "--name", "^Vantorix$")

    def focus(self) -> int:
        found = self.xdotool("getwindowfocus")
        return found[0] if found else 0

    def companions(self, shell: int) -> list[dict]:
        return [line for line in self.record.starts() if line["ppid"] == shell]

    def running(self, shell: subprocess.Popen) -> tuple[int, dict]:
        """The shell's window and companion, once both are there."""
        window = wait_for("the shell's window", lambda: self.windows(shell.pid), 30,
                          seen=lambda: f"exit code {shell.poll()}")[0]
        companion = wait_for("its companion", lambda: self.companions(shell.pid), 30)[0]
        return window, companion


def hands_over(desktop: Desktop, first: subprocess.Popen, window: int) -> None:
    """A second start, while another window has the focus: it ends at once and the first
    window is brought to the front."""
    other = subprocess.Popen(["xmessage", "-title", "Otra ventana", "otra ventana"],
                             env=desktop.env, stderr=subprocess.DEVNULL)
    other_window = wait_for("the other window", lambda: desktop.xdotool(
        "search", "--onlyvisible", "--name", "^Otra ventana$"))[0]
    subprocess.run(["xdotool", "windowfocus", "--sync", str(other_window)], env=desktop.env,
                   check=True)
    companions_before = desktop.record.starts()

    started = time.monotonic()
    second = desktop.start()
    _, status, usage = os.wait4(second.pid, 0)
    elapsed = time.monotonic() - started
    code = second.returncode = os.waitstatus_to_exitcode(status)
    cpu = usage.ru_utime + usage.ru_stime
    assert code == 0, f"the second start exited with {code}"
    assert cpu < HANDOVER_CPU_LIMIT, f"the second start took {cpu:.2f} s of processor time"
    assert elapsed < HANDOVER_WALL_LIMIT, f"the second start took {elapsed:.2f} s"
    wait_for("the first window to get the focus", lambda: desktop.focus() == window, 5,
             seen=lambda: f"focus on {desktop.focus()}, first window {window}, "
                          f"other window {other_window}")
    assert desktop.all_shell_windows() == [window], "another shell window opened"
    assert desktop.record.starts() == companions_before, "another companion started"
    assert first.poll() is None
    other.kill()
    log(f"a second start handed over in {elapsed:.2f} s ({cpu:.2f} s of processor time); the "
        "first window has the focus")


def run(shell: Path, companion: Path, work: Path) -> None:
    desktop = Desktop(work, shell, companion)
    try:
        first = desktop.start()
        window, first_companion = desktop.running(first)
        hands_over(desktop, first, window)

        # The shell's own restart waits for the old one, then runs.
        restarted = desktop.start(**{RESTART_MARK: "1"})
        time.sleep(1.5)
        assert restarted.poll() is None, "the restart was turned away"
        assert desktop.windows(restarted.pid) == [], "the restart opened a window beside"
        assert desktop.companions(restarted.pid) == [], "the restart started a companion beside"
        close_window(desktop.env["DISPLAY"], first.pid)
        assert first.wait(30) == 0
        window, restarted_companion = desktop.running(restarted)
        assert not alive(first_companion["pid"])
        assert RESTART_MARK not in restarted_companion["env"], "the companion inherited the mark"
        log("a marked restart waited for the old shell, then ran")

        # A crash leaves the lock file and the socket; neither blocks what comes next.
        restarted.send_signal(signal.SIGKILL)
        restarted.wait(10)
        runtime = Path(desktop.env["XDG_RUNTIME_DIR"])
        left = sorted(path.name for path in runtime.glob("com.kelmvora.vantorix.*"))
        assert left == ["com.kelmvora.vantorix.lock", "com.kelmvora.vantorix.socket"], left
        wait_for("the killed shell's companion to end",
                 lambda: not alive(restarted_companion["pid"]), 10)
        after_crash = desktop.start()
        window, _ = desktop.running(after_crash)
        log("a start after a shell killed with SIGKILL runs")
        hands_over(desktop, after_crash, window)

        close_window(desktop.env["DISPLAY"], after_crash.pid)
        assert after_crash.wait(30) == 0
    except BaseException:
        desktop.log.flush()
        log("the shells' output:\n" + (work / "shell.log").read_text(errors="replace")[-4000:])
        raise


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--shell", type=Path, required=True)
    parser.add_argument("--companion", type=Path, required=True)
    args = parser.parse_args()
    in_subreaper_folder("vantorix-e2e-", lambda work: run(args.shell, args.companion, work))
    return 0


if __name__ == "__main__":
    sys.exit(main())
