#!/usr/bin/python3
"""End to end: the real shell under Xvfb, in a home folder of its own, with the test's
companion beside it. One session covers the shell's life as a player sees it:

- the companion is launched with the shell's environment and the three folder variables,
  steered by a stored settings file rather than the game folder found in the home folder;
- the page frames the companion's panel once the companion has announced it;
- the framed panel posts commands to the shell's message handler, with no token and with a
  guessed one: nothing happens (no restart, no settings written, no answer);
- "Ajustes" then "Reiniciar", pressed through the accessibility tree, do restart the
  companion (so the panel's attempts above had their chance and were refused);
- closing the window with WM_DELETE_WINDOW ends the companion, by force and before the shell
  itself ends, and the shell exits with code 0.

Every process started here is a descendant of this one, which makes itself their subreaper;
all of them are killed at the end, pass or fail.
"""

import argparse
import ctypes
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from desktop_session import (accessible_app, close_window, desktop_environment,  # noqa: E402
                             file_tails, rerun_in_namespaces, wait_for, walk)

SETTINGS_FOLDER = "com.kelmvora.vantorix"
WAIT = 30.0
libc = ctypes.CDLL(None, use_errno=True)


def log(message: str) -> None:
    print(f"e2e: {message}", flush=True)


def alive(pid: int) -> bool:
    try:
        state = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        return False
    return state not in ("Z", "X")


# --- processes --------------------------------------------------------------------------------

def descendants() -> list[int]:
    parents = {}
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                stat = (entry / "stat").read_text()
                parents[int(entry.name)] = int(stat.rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                pass
    found, frontier = [], [os.getpid()]
    while frontier:
        parent = frontier.pop()
        children = [pid for pid, ppid in parents.items() if ppid == parent]
        found += children
        frontier += children
    return found


def kill_descendants() -> None:
    for _ in range(5):
        pids = descendants()
        if not pids:
            return
        for pid in pids:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        time.sleep(0.1)
        while True:
            try:
                if os.waitpid(-1, os.WNOHANG)[0] == 0:
                    break
            except ChildProcessError:
                break


def in_subreaper_folder(prefix: str, run) -> None:
    """Runs `run(folder)` in a temporary folder as the subreaper of every process started
    meanwhile; all of them are killed at the end, pass or fail."""
    PR_SET_CHILD_SUBREAPER = 36
    libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    with tempfile.TemporaryDirectory(prefix=prefix) as folder:
        try:
            run(Path(folder))
        finally:
            kill_descendants()


# --- the page, through the accessibility tree ---------------------------------------------------

def press(pid: int, label: str, role: str = "push button") -> None:
    def find():
        for node in walk(accessible_app(pid)):
            if node.get_role_name() == role and node.get_name() == label:
                return node
        return None

    control = wait_for(f"the {role} {label!r}", find)
    assert control.do_action(0), f"pressing {label!r} failed"


# --- the companions' record ----------------------------------------------------------------------

class Record:
    def __init__(self, path: Path):
        self.path = path

    def lines(self, kind: str | None = None, pid: int | None = None) -> list[dict]:
        try:
            text = self.path.read_text()
        except FileNotFoundError:
            return []
        # A line is complete once its line feed is written.
        found = [json.loads(line) for line in text.split("\n")[:-1]]
        return [line for line in found
                if (kind is None or line["kind"] == kind) and (pid is None or line["pid"] == pid)]

    def starts(self) -> list[dict]:
        return self.lines("start")

    def panel_requested(self, pid: int) -> dict | None:
        """The panel page, loaded into a frame (as the web view tells the server)."""
        for line in self.lines("request", pid):
            if (line["method"], line["path"]) == ("GET", "/panel.html") and \
                    line["headers"].get("Sec-Fetch-Dest") == "iframe":
                return line
        return None


# --- the session ------------------------------------------------------------------------------------

PANEL = """<!doctype html>
<html lang="es"><head><meta charset="utf-8"><title>Panel de prueba</title></head>
<body><p>Panel de prueba</p>
<script>
// A page that is not the shell's tries to reach the shell's commands.
const handler = window.vantorix
  || (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vantorix);
const seen = [];
window.__vantorix_receive = (message) => seen.push(message);
const guessed = '0123456789abcdef'.repeat(4);
const attempts = [
  { cmd: '__hello', args: {}, token: '' },
  { cmd: 'restart_companion', args: {}, token: '' },
  { cmd: 'restart_companion', args: {}, token: guessed },
  { cmd: 'save_settings', args: { modsDir: '/tmp/robado', zomboidDir: null }, token: '' },
  { cmd: 'save_settings', args: { modsDir: '/tmp/robado', zomboidDir: null }, token: guessed },
  { cmd: 'process.restart', args: {}, token: guessed },
];
let posted = 0;
attempts.forEach((attempt, index) => {
  try {
    handler.postMessage(JSON.stringify({ id: index + 1, ...attempt }));
    posted += 1;
  } catch (error) {}
});
// Time for any answer to come back before reporting what arrived.
setTimeout(() => fetch('/attempted', {
  method: 'POST',
  body: JSON.stringify({ handler: typeof handler, posted, seen }),
}), 500);
</script></body></html>
"""


def settings_text(mods: Path, zomboid: Path) -> str:
    return (f'{{\n  "mods_dir": {json.dumps(str(mods))},\n'
            f'  "zomboid_dir": {json.dumps(str(zomboid))},\n  "port": null\n}}')


def run(shell: Path, companion: Path, work: Path) -> None:
    app = work / "app"
    (app / "public").mkdir(parents=True)
    shutil.copy2(shell, app / "vantorix_app")
    shutil.copy2(companion, app / "vtx-companion")
    (app / "vtx-companion").chmod(0o755)
    (app / "public" / "panel.html").write_text(PANEL)

    # The game folder that detection would find, and another one named by the settings.
    home = work / "home"
    (home / "Zomboid" / "mods").mkdir(parents=True)
    stored_game = work / "games" / "Zomboid"
    settings = home / ".config" / SETTINGS_FOLDER / "settings.json"
    settings.parent.mkdir(parents=True)
    settings.write_text(settings_text(work / "games" / "mods", stored_game))
    settings_before = (settings.read_bytes(), settings.stat().st_mtime_ns)
    cwd = work / "cwd"
    cwd.mkdir()
    record = Record(work / "companions.jsonl")

    env = desktop_environment(work, home, E2E_RECORD=str(record.path),
                              E2E_MARKER="pasa tal cual")
    display = env["DISPLAY"]

    started = time.monotonic()
    shell_log = open(work / "shell.log", "wb")
    process = subprocess.Popen([app / "vantorix_app"], cwd=cwd, env=env,
                               stdout=shell_log, stderr=subprocess.STDOUT)
    try:
        drive(process, display, record, app, cwd, env, stored_game)
        assert settings_before == (settings.read_bytes(), settings.stat().st_mtime_ns), \
            "the settings file was written"
        assert not (settings.parent / "settings.json.tmp").exists(), "a settings write began"
        assert not stored_game.exists(), "the shell created folders in the game folder"
        log(f"passed in {time.monotonic() - started:.1f} s")
    except BaseException:
        shell_log.flush()
        log(file_tails(work, "shell.log"))
        log("the companions' record:\n" + "\n".join(
            json.dumps({k: v for k, v in line.items() if k != "env"}) for line in record.lines()))
        raise


def drive(process, display, record: Record, app: Path, cwd: Path, env: dict,
          stored_game: Path) -> None:
    first = wait_for("the companion to start", record.starts)[0]
    product = stored_game / "Lua" / "Vantorix"
    expected = {"VTX_PUBLIC_DIR": str(app.resolve() / "public"),
                "VTX_LINK_DIR": str(product / "link"),
                "VTX_CONFIG_PATH": str(product / "companion-config.json")}
    given = {key: value for key, value in first["env"].items() if key.startswith("VTX_")}
    assert given == expected, f"companion variables {given}, expected {expected}"
    for key in ("E2E_MARKER", "HOME", "PATH", "XDG_CONFIG_HOME"):
        assert first["env"].get(key) == env[key], f"{key} did not pass through"
    assert first["argv"][1:] == [], f"companion arguments {first['argv'][1:]}"
    assert first["cwd"] == str(cwd), f"companion runs in {first['cwd']}"
    assert first["pipes"] == [True, True, True], "standard streams are not pipes"
    assert first["ppid"] == process.pid, "the companion is not the shell's child"
    log("the companion got its environment")

    # The page frames the panel from the address of the ready line.
    requested = wait_for("the panel to be requested", lambda: record.panel_requested(first["pid"]))
    ready = record.lines("ready", first["pid"])[0]
    assert requested["time"] > ready["time"], "the panel was requested before it was announced"
    assert ready["address"].endswith(requested["path"])
    log(f"the page framed {ready['address']}")

    # The framed panel's attempts: they reached the handler and changed nothing.
    report = wait_for("the panel's attempts", lambda: record.lines("attempted", first["pid"]))
    report = report[0]["report"]
    assert report["handler"] == "object" and report["posted"] == 6, f"attempts not made: {report}"
    assert report["seen"] == [], f"the panel received {report['seen']}"
    time.sleep(0.5)
    assert len(record.starts()) == 1, "the panel's attempt restarted the companion"
    assert alive(first["pid"])
    log("the panel's attempts had no effect")

    # The player restarts the companion from the settings section.
    press(process.pid, "Ajustes")
    press(process.pid, "Reiniciar")
    second = wait_for("the restarted companion", lambda: record.starts()[1:])[0]
    wait_for("the first companion to end", lambda: not alive(first["pid"]), 10)
    assert record.lines("ended", first["pid"]) == [], "the first companion was not killed"
    wait_for("the new panel to be requested", lambda: record.panel_requested(second["pid"]))
    log("Reiniciar restarted the companion; the page framed the new panel")

    close_window(display, process.pid)
    code = process.wait(WAIT)
    assert code == 0, f"the shell exited with {code}"
    wait_for("the companion to end", lambda: not alive(second["pid"]), 10)
    ended = record.lines("ended", second["pid"])
    assert ended == [], f"the companion outlived the shell or was asked to end: {ended}"
    assert len(record.starts()) == 2, "a companion was started after the restart"
    log("closing the window ended the companion, then the shell with code 0")


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--shell", type=Path, required=True)
    parser.add_argument("--companion", type=Path, required=True)
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if not args.inside:
        return rerun_in_namespaces(__file__, sys.argv[1:])
    in_subreaper_folder("vantorix-e2e-", lambda work: run(args.shell, args.companion, work))
    return 0


if __name__ == "__main__":
    sys.exit(main())
