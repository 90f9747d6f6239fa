#!/usr/bin/python3
"""End to end: one shell per user, under Xvfb with the test's companion beside it, started as
a player does, by an unprivileged user (65534, through setpriv), in network, mount and process
namespaces of the test's own (the shell's claim is per user and network namespace).

- A later start hands over, whatever surrounds it: it exits with code 0, opens no window and
  starts no companion. Plainly, while a window of the test's own has the focus (the first
  window gets the focus back, and the start takes under a second of processor time); marked
  as a restart (VANTORIX_RESTART=1, which once let a start run beside); and in each setup of
  the runtime folder that once turned the rule off: a link at the old lock file, a folder at
  the old socket path, no runtime folder with a long home (the old socket path no longer fit
  an address), a runtime folder that cannot be written, a runtime folder given to the first
  start only, and a shared runtime folder where another user holds a lock file and a socket
  of the old names (which once silenced the player's shell).
- Another user who holds the shell's address cannot keep the player's shell from starting.
- A start while the shell closes takes over: started at moments from the close request to
  past the end of the closing shell, while the closing shell is held up in its exit
  (stopped), or while a busy shell (stopped) has the close request and the later start's
  waiting together, it ends with exactly one window, its own, and its companion.
- A shell killed with SIGKILL leaves nothing that blocks the next start.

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
from desktop_session import (close_window, file_tails, rerun_in_namespaces,  # noqa: E402
                             start_xvfb, wait_for)
from close_window import close_windows  # noqa: E402
from linux_player import PLAYER, give_to_player, player_environment  # noqa: E402
from shell_e2e import Record, alive, in_subreaper_folder  # noqa: E402

HANDOVER_CPU_LIMIT = 1.0  # seconds of processor time of a later start
HANDOVER_WALL_LIMIT = 15.0  # seconds from a later start to its exit (a loaded machine)
OTHER_USER = 65533
OLD_LOCK, OLD_SOCKET = "com.kelmvora.vantorix.lock", "com.kelmvora.vantorix.socket"

# Another user's lock file and socket of the old names in a shared folder, held.
OTHER_USERS_LOCK = """
import fcntl, os, socket, sys, time
os.umask(0)
lock = open(os.path.join(sys.argv[1], sys.argv[2]), "w")
fcntl.flock(lock, fcntl.LOCK_EX)
requests = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
requests.bind(os.path.join(sys.argv[1], sys.argv[3]))
print("ready", flush=True)
time.sleep(3600)
"""
# Another user's socket at the player's shell's address, listening and never answering.
OTHER_USERS_ADDRESS = """
import socket, sys, time
held = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
held.bind("\\0" + sys.argv[1])
held.listen(1)
print("ready", flush=True)
time.sleep(3600)
"""


def log(message: str) -> None:
    print(f"e2e: {message}", flush=True)


def as_user(uid: int, command: list) -> list:
    return ["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups", *command]


def players_folder(path: Path, mode: int = 0o700) -> Path:
    path.mkdir(mode=mode)
    give_to_player(path)
    return path


def run_as_other_user(script: str, *arguments: str) -> subprocess.Popen:
    """A process of another user, once it says it is ready."""
    process = subprocess.Popen(as_user(OTHER_USER, [sys.executable, "-c", script, *arguments]),
                               stdout=subprocess.PIPE, text=True)
    assert process.stdout.readline().strip() == "ready", "the other user's process failed"
    return process


class Desktop:
    def __init__(self, work: Path, shell: Path, companion: Path):
        self.work = work
        work.chmod(0o755)  # the player passes through
        self.app = work / "app"
        (self.app / "public").mkdir(parents=True)
        shutil.copy2(shell, self.app / "vantorix_app")
        shutil.copy2(companion, self.app / "vtx-companion")
        (self.app / "public" / "panel.html").write_text("<!doctype html><p>Panel</p>")
        home = players_folder(work / "home", 0o755)
        self.record = Record(players_folder(work / "record") / "companions.jsonl")
        os.environ["DISPLAY"] = start_xvfb()
        self.env = player_environment(home, XDG_RUNTIME_DIR=str(players_folder(work / "run")),
                                      E2E_RECORD=str(self.record.path),
                                      WEBKIT_DISABLE_COMPOSITING_MODE="1")
        self.log = open(work / "shell.log", "ab")

    def start(self, env: dict | None = None) -> subprocess.Popen:
        return subprocess.Popen(as_user(PLAYER, [self.app / "vantorix_app"]), cwd=self.app,
                                env=env or self.env, stdout=self.log, stderr=subprocess.STDOUT)

    def xdotool(self, *arguments: str) -> list[int]:
        found = subprocess.run(["xdotool", *arguments], capture_output=True, text=True)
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
        window = wait_for("the shell's window", lambda: self.windows(shell.pid), 60,
                          seen=lambda: f"exit code {shell.poll()}")[0]
        companion = wait_for("its companion", lambda: self.companions(shell.pid), 30)[0]
        return window, companion

    def close(self, shell: subprocess.Popen) -> None:
        close_window(os.environ["DISPLAY"], shell.pid)
        assert shell.wait(30) == 0


def hands_over(desktop: Desktop, first: subprocess.Popen, env: dict | None = None) -> float:
    """A later start: it ends with code 0 and leaves the first shell alone, with no window or
    companion of its own. Answers its processor time."""
    companions_before = desktop.record.starts()
    windows_before = desktop.all_shell_windows()
    started = time.monotonic()
    second = desktop.start(env)
    while (ended := os.wait4(second.pid, os.WNOHANG))[0] == 0:
        assert time.monotonic() - started < HANDOVER_WALL_LIMIT, "the later start runs beside"
        time.sleep(0.02)
    _, status, usage = ended
    code = second.returncode = os.waitstatus_to_exitcode(status)
    assert code == 0, f"the later start exited with {code}"
    assert desktop.all_shell_windows() == windows_before, "another shell window opened"
    assert desktop.record.starts() == companions_before, "another companion started"
    assert first.poll() is None, "the first shell ended"
    return usage.ru_utime + usage.ru_stime


def plain_start(desktop: Desktop, first: subprocess.Popen, window: int) -> None:
    """While a window of the test's own has the focus: the first window gets it back."""
    other = subprocess.Popen(["xmessage", "-title", "Otra ventana", "otra ventana"],
                             stderr=subprocess.DEVNULL)
    other_window = wait_for("the other window", lambda: desktop.xdotool(
        "search", "--onlyvisible", "--name", "^Otra ventana$"))[0]
    subprocess.run(["xdotool", "windowfocus", "--sync", str(other_window)], check=True)
    cpu = hands_over(desktop, first)
    assert cpu < HANDOVER_CPU_LIMIT, f"the later start took {cpu:.2f} s of processor time"
    wait_for("the first window to get the focus", lambda: desktop.focus() == window, 5,
             seen=lambda: f"focus on {desktop.focus()}, first window {window}, "
                          f"other window {other_window}")
    other.kill()
    log(f"a later start handed over ({cpu:.2f} s of processor time); the first window has the "
        "focus")


# --- the setups of a later start: each returns the environments of the first and the later ---

def runtime_folder(desktop: Desktop, folder: Path | None) -> dict:
    """The player's environment with `folder` as the runtime folder, or with none."""
    env = {key: value for key, value in desktop.env.items() if key != "XDG_RUNTIME_DIR"}
    return env | {"XDG_RUNTIME_DIR": str(folder)} if folder else env


def marked_as_restart(desktop: Desktop) -> tuple[dict, dict]:
    return desktop.env, desktop.env | {"VANTORIX_RESTART": "1"}


def link_at_the_lock_file(desktop: Desktop) -> tuple[dict, dict]:
    runtime = players_folder(desktop.work / "run-link")
    (runtime / OLD_LOCK).symlink_to(desktop.work / "elsewhere")
    os.lchown(runtime / OLD_LOCK, PLAYER, PLAYER)
    return (runtime_folder(desktop, runtime),) * 2


def folder_at_the_socket_path(desktop: Desktop) -> tuple[dict, dict]:
    runtime = players_folder(desktop.work / "run-folder")
    players_folder(runtime / OLD_SOCKET)
    return (runtime_folder(desktop, runtime),) * 2


def long_home_without_runtime_folder(desktop: Desktop) -> tuple[dict, dict]:
    home = players_folder(desktop.work / ("casa-" + "j" * 60), 0o755)
    env = runtime_folder(desktop, None) | {
        "HOME": str(home), "XDG_CONFIG_HOME": str(home / ".config"),
        "XDG_CACHE_HOME": str(home / ".cache")}
    return env, env


def runtime_folder_not_writable(desktop: Desktop) -> tuple[dict, dict]:
    runtime = players_folder(desktop.work / "run-read-only", 0o500)
    return (runtime_folder(desktop, runtime),) * 2


def runtime_folder_for_the_first_only(desktop: Desktop) -> tuple[dict, dict]:
    return desktop.env, runtime_folder(desktop, None)


def shared_runtime_folder_with_another_users_lock(desktop: Desktop) -> tuple[dict, dict]:
    shared = desktop.work / "shared"
    shared.mkdir()
    shared.chmod(0o1777)  # as /tmp
    run_as_other_user(OTHER_USERS_LOCK, str(shared), OLD_LOCK, OLD_SOCKET)
    return (runtime_folder(desktop, shared),) * 2


LATER_STARTS = {
    "marked as a restart": marked_as_restart,
    "a link at the lock file": link_at_the_lock_file,
    "a folder at the socket path": folder_at_the_socket_path,
    "no runtime folder, a long home": long_home_without_runtime_folder,
    "a runtime folder that cannot be written": runtime_folder_not_writable,
    "a runtime folder for the first start only": runtime_folder_for_the_first_only,
    "another user's lock in a shared runtime folder": shared_runtime_folder_with_another_users_lock,
}


def later_starts(desktop: Desktop) -> None:
    failed = []
    for name, setup in LATER_STARTS.items():
        first_env, later_env = setup(desktop)
        first = desktop.start(first_env)
        try:
            desktop.running(first)
            hands_over(desktop, first, later_env)
            log(f"{name}: the later start handed over")
        except AssertionError as error:
            failed.append(f"{name}: {error}")
            log(f"{name}: FAILED: {error}")
        shut_down_all(desktop)
    assert not failed, "\n".join(failed)


def shut_down_all(desktop: Desktop) -> None:
    """Closes every shell window, and waits until no companion of the test's runs."""
    close_windows(desktop.all_shell_windows(), os.environ["DISPLAY"])
    wait_for("every shell to end", lambda: not desktop.all_shell_windows() and not any(
        alive(line["pid"]) for line in desktop.record.starts()), 30)


def another_users_address(desktop: Desktop) -> None:
    held = run_as_other_user(OTHER_USERS_ADDRESS, f"com.kelmvora.vantorix.{PLAYER}")
    shell = desktop.start()
    desktop.running(shell)
    desktop.close(shell)
    held.kill()
    log("with the shell's address held by another user, the player's shell ran")


# --- a start while the running shell closes: each closes `closing` and starts the next --------

def start_at(moment: float):
    def start(desktop: Desktop, closing: subprocess.Popen, _companion: dict) -> subprocess.Popen:
        close_window(os.environ["DISPLAY"], closing.pid)
        time.sleep(moment)
        return desktop.start()
    return start


def start_while_the_exit_is_held_up(desktop: Desktop, closing: subprocess.Popen,
                                    companion: dict) -> subprocess.Popen:
    """The closing shell is stopped in its exit (its companion has just been ended)."""
    close_window(os.environ["DISPLAY"], closing.pid)
    deadline = time.monotonic() + 10
    while alive(companion["pid"]) and time.monotonic() < deadline:
        time.sleep(0.002)
    os.kill(closing.pid, signal.SIGSTOP)
    later = desktop.start()
    wait_for("the later start's window or end",
             lambda: desktop.windows(later.pid) or later.poll() is not None, 60)
    os.kill(closing.pid, signal.SIGCONT)
    return later


def start_behind_a_busy_shell(desktop: Desktop, closing: subprocess.Popen,
                              _companion: dict) -> subprocess.Popen:
    """The shell is held up when the close request comes, and the later start asks it
    meanwhile: both wait for it."""
    os.kill(closing.pid, signal.SIGSTOP)
    close_window(os.environ["DISPLAY"], closing.pid)
    later = desktop.start()
    time.sleep(1.5)  # the later start has asked by now
    os.kill(closing.pid, signal.SIGCONT)
    return later


WHILE_CLOSING = {
    **{f"{moment:.1f} s after the close request": start_at(moment)
       for moment in (0.0, 0.1, 0.2, 0.3)},
    "while the closing shell is held up in its exit": start_while_the_exit_is_held_up,
    "behind a busy shell's close request": start_behind_a_busy_shell,
}


def start_while_closing(desktop: Desktop) -> None:
    """Each round closes the running shell and starts the next; the next round closes that
    one. Each ends with exactly one window, the later start's own, and its companion."""
    shell = desktop.start()
    _, companion = desktop.running(shell)
    failed = []
    for name, close_and_start in WHILE_CLOSING.items():
        closing = shell
        shell = close_and_start(desktop, closing, companion)
        try:
            assert closing.wait(30) == 0
            wait_for("the later shell's window or end",
                     lambda: desktop.windows(shell.pid) or shell.poll() is not None, 60)
            assert shell.poll() is None, f"the later start ended with {shell.returncode}"
            window, companion = desktop.running(shell)
            assert desktop.all_shell_windows() == [window], "not exactly one shell window"
            log(f"a start {name}: one window, its own")
        except AssertionError as error:
            failed.append(f"{name}: {error}")
            log(f"a start {name}: FAILED: {error}")
            shut_down_all(desktop)
            shell = desktop.start()
            _, companion = desktop.running(shell)
    desktop.close(shell)
    assert not failed, "\n".join(failed)


def after_a_crash(desktop: Desktop) -> None:
    killed = desktop.start()
    _, companion = desktop.running(killed)
    killed.send_signal(signal.SIGKILL)
    killed.wait(10)
    wait_for("the killed shell's companion to end", lambda: not alive(companion["pid"]), 10)
    after_crash = desktop.start()
    window, _ = desktop.running(after_crash)
    plain_start(desktop, after_crash, window)
    desktop.close(after_crash)
    log("a start after a shell killed with SIGKILL ran, and a later one handed over to it")


def run(shell: Path, companion: Path, work: Path) -> None:
    desktop = Desktop(work, shell, companion)
    failed = []
    for concern in (after_a_crash, later_starts, another_users_address, start_while_closing):
        try:
            concern(desktop)
        except AssertionError as error:
            failed.append(f"{concern.__name__}: {error}")
            shut_down_all(desktop)
    if failed:
        desktop.log.flush()
        log(file_tails(work, "shell.log"))
    assert not failed, "\n".join(failed)


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--shell", type=Path, required=True)
    parser.add_argument("--companion", type=Path, required=True)
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if not args.inside:
        return rerun_in_namespaces(__file__, sys.argv[1:])
    in_subreaper_folder("vantorix-e2e-", lambda work: run(args.shell.resolve(),
                                                          args.companion.resolve(), work))
    return 0


if __name__ == "__main__":
    sys.exit(main())
