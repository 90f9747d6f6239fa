#!/usr/bin/python3
"""End to end: the real shell under Xvfb against a hostile companion (hostile-companion beside
this file), driven through the accessibility tree. One session, each case one launch of the
companion, the next started with "Reiniciar" as a player would:

- panel attacks: the panel tries to replace the shell's page (with and without a click),
  opens new windows (links with target="_blank", window.open) to web addresses and others,
  and floods the shell's message handler. Afterwards the shell's own page is still there
  and answers a command (the next "Reiniciar"), no page of the companion's became the
  top-level document, and only web addresses reached the user's browser, those that the
  panel opened among them;
- a companion that exits at once, before the page listens: the page says it stopped, and
  its "Reiniciar" starts the next case;
- companion behaviours: an endless line, a flood of lines, floods of ready lines that
  announce the same address or two in turn (the memory of the shell and of its web
  processes sampled against their figures just before; a panel announced after the flood is
  still framed), a flood and then the companion's end (the page says it stopped), and
  background children (none left after a restart, none after the window is closed);
- the sample companion's panel still works inside its sandboxed frame.
"""

import argparse
import json
import shutil
import subprocess
import sys
import time
from pathlib import Path

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
sys.path.insert(0, str(Path(__file__).resolve().parent))
from desktop_session import (accessible_app, close_window, desktop_environment,  # noqa: E402
                             file_tails, rerun_in_namespaces, wait_for, walk)
from shell_e2e import (WAIT, Record, alive, descendants, in_subreaper_folder, log,  # noqa: E402
                       press)

from gi.repository import GLib  # noqa: E402

# The memory that the shell, and its web processes together, may take on while a companion
# floods it, over their figures just before.
MEMORY_ALLOWANCE = 64 * 1024 * 1024
FLOOD_MB = 128
SETTLE = 1.0  # seconds for anything refused to show up after all, before it is ruled out
STOPPED_TEXT = "El companion se detuvo. Reinicialo desde Ajustes."

# What the test's browser is the desktop's choice for: web addresses, and the files and data
# that a page might try to have opened, so that an address let through shows up.
HANDLED = ["x-scheme-handler/http", "x-scheme-handler/https", "x-scheme-handler/file",
           "x-scheme-handler/data", "text/plain", "text/html"]
BROWSER = """#!/bin/sh
# The user's browser: notes each address it is asked to open.
printf '%s\\n' "$1" >> "$E2E_BROWSER_RECORD"
"""


def rss(pid: int) -> int:
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) * 1024
    raise AssertionError(f"no memory figure for {pid}")


def web_memory() -> int:
    """The memory of the shell's web processes, the only ones that run WebKit here."""
    total = 0
    for pid in descendants():
        try:
            if Path(f"/proc/{pid}/comm").read_text().strip() == "WebKitWebProces":
                total += rss(pid)
        except (OSError, AssertionError):
            pass  # ended meanwhile
    return total


def awaited_by_others(pid: int, shell: int) -> bool:
    """Whether the process has ended and is not left for the shell to await: gone, or a
    zombie of some other parent."""
    try:
        fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    except (OSError, IndexError):
        return True
    return fields[0] in ("Z", "X") and int(fields[1]) != shell


def zombie_children(pid: int) -> list[int]:
    """The children of `pid` that have ended and wait to be awaited by it."""
    found = []
    for children in Path(f"/proc/{pid}/task").glob("*/children"):
        for child in children.read_text().split():
            if not alive(int(child)):
                found.append(int(child))
    return found


def shows_text(pid: int, text: str) -> bool:
    for node in walk(accessible_app(pid)):
        if node.get_name() == text:
            return True
        content = node.get_text_iface()
        if content is not None and text in content.get_text(0, -1):
            return True
    return False


def answers(pid: int) -> bool:
    """Whether the shell's page shows its "Ajustes" button to an assistive tool, which waits
    for the page only so long."""
    try:
        return shows_text(pid, "Ajustes")
    except GLib.Error:
        return False


class Session:
    """The shell with the hostile companion beside it, and what the test sees of both."""

    def __init__(self, work: Path, shell: Path, companion: Path, sample: Path, sample_panel: Path):
        app = work / "app"
        (app / "public").mkdir(parents=True)
        shutil.copy2(shell, app / "vantorix_app")
        shutil.copy2(companion, app / "vtx-companion")
        (app / "vtx-companion").chmod(0o755)
        shutil.copy2(sample_panel, app / "public" / "panel.html")
        home = work / "home"
        home.mkdir()
        self.plan = work / "plan"
        self.go = work / "go"
        self.record = Record(work / "companions.jsonl")
        self.browsed = work / "browsed"
        self.browsed.touch()
        self.install_browser(work, home)
        env = desktop_environment(work, home, E2E_RECORD=str(self.record.path),
                                  E2E_PLAN=str(self.plan), E2E_GO=str(self.go),
                                  E2E_FLOOD_MB=str(FLOOD_MB), E2E_SAMPLE=str(sample),
                                  E2E_BROWSER_RECORD=str(self.browsed),
                                  BROWSER=str(work / "browser"))
        self.display = env["DISPLAY"]
        self.log = work / "shell.log"
        self.app = app
        self.env = env
        self.process = None
        self.settings_open = False
        self.children: list[int] = []  # the background children of the last such companion

    def install_browser(self, work: Path, home: Path) -> None:
        """The desktop's handler of web addresses, as the system's link opener finds it."""
        browser = work / "browser"
        browser.write_text(BROWSER)
        browser.chmod(0o755)
        applications = home / ".local" / "applications"
        applications.mkdir(parents=True)
        (applications / "e2e-browser.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=Navegador de prueba\n"
            f"Exec={browser} %u\nMimeType={';'.join(HANDLED)};\n")
        (home / ".config").mkdir(exist_ok=True)
        defaults = "".join(f"{kind}=e2e-browser.desktop\n" for kind in HANDLED)
        (home / ".config" / "mimeapps.list").write_text(f"[Default Applications]\n{defaults}")

    def launch(self, plan: str) -> dict:
        """Starts the next companion with `plan`: the shell itself for the first, else the
        "Reiniciar" button, which only the shell's own page has and which only works while the
        bridge answers it. Returns the companion's start record."""
        self.go.unlink(missing_ok=True)
        self.plan.write_text(plan)
        count = len(self.record.starts())
        if self.process is None:
            self.process = subprocess.Popen([self.app / "vantorix_app"], cwd=self.app,
                                            env=self.env, stdout=open(self.log, "wb"),
                                            stderr=subprocess.STDOUT)
        else:
            if not self.settings_open:
                press(self.process.pid, "Ajustes")
                self.settings_open = True
            press(self.process.pid, "Reiniciar")
        start = wait_for(f"the companion for {plan}", lambda: self.record.starts()[count:])[0]
        assert start["plan"] == plan and start["ppid"] == self.process.pid, start
        assert start["pgid"] == start["pid"], "the companion does not lead its own group"
        return start

    def framed(self, pid: int, path: str = "/panel.html") -> None:
        def requested():
            return [line for line in self.record.lines("request", pid)
                    if line["path"] == path and line["headers"].get("Sec-Fetch-Dest") == "iframe"]
        wait_for(f"{path} of {pid} in the page's frame", requested, WAIT)

    def reports(self, kind: str, pid: int, count: int = 1) -> list[dict]:
        """The companion's records of one kind, once there are `count` of them."""
        def enough():
            found = self.record.lines(kind, pid)
            return found if len(found) >= count else None
        return wait_for(f"{count} {kind!r} of {pid}", enough, WAIT)

    def browser_addresses(self) -> list[str]:
        return self.browsed.read_text().splitlines()

    def close(self) -> int:
        close_window(self.display, self.process.pid)
        return self.process.wait(WAIT)


# --- panel attacks --------------------------------------------------------------------------------

def top_script(session: Session, pid: int) -> None:
    report = json.loads(session.reports("attempted", pid)[0]["body"])
    # Some ways throw at once; the others must at least have been tried.
    assert len(report["failed"]) < 5, f"every attempt threw: {report}"


def top_click(session: Session, pid: int) -> None:
    press(session.process.pid, "Ir arriba", "link")
    press(session.process.pid, "Mover arriba")
    session.reports("clicked", pid, 2)


def new_windows(session: Session, pid: int) -> None:
    for label, role in (("Enlace nuevo", "link"), ("Enlace archivo", "link"),
                        ("Abrir web", "push button"), ("Abrir archivo", "push button"),
                        ("Abrir datos", "push button")):
        press(session.process.pid, label, role)
    session.reports("opening", pid, 5)
    origin = session.record.lines("ready", pid)[0]["address"].removesuffix("/panel.html")
    expected = {f"{origin}/blank-link.html", f"{origin}/window-open.html"}
    wait_for("the web addresses in the browser",
             lambda: set(session.browser_addresses()) >= expected, WAIT,
             seen=session.browser_addresses)


def message_flood(session: Session, pid: int) -> None:
    press(session.process.pid, "Inundar")
    session.reports("attempted", pid)
    # The frame's page shares the web process with the shell's, which is busy while the panel
    # posts; the shell then works through what WebKit hands it.
    wait_for("the page to answer again", lambda: answers(session.process.pid), WAIT)


PANEL_ATTACKS = [
    # plan, what the player (or the panel by itself) does
    ("panel:top-script", top_script),
    # WebKit turns a click on a link with target="_top" that the frame's sandbox does not
    # allow into a request for a new window, which goes to the browser.
    ("panel:top-click", top_click),
    ("panel:new-windows", new_windows),
    ("panel:message-flood", message_flood),
]


def panel_attacks(session: Session) -> None:
    for plan, attack in PANEL_ATTACKS:
        start = session.launch(plan)
        session.framed(start["pid"])
        attack(session, start["pid"])
        time.sleep(SETTLE)
        taken = session.record.lines("taken")
        assert taken == [], f"{plan}: a page of the companion's became the top-level page: {taken}"
        browsed = session.browser_addresses()
        assert all(address.startswith("http://127.0.0.1:") for address in browsed), browsed
        # The browsers that the system started, and that ended, were not left to the shell.
        assert zombie_children(session.process.pid) == [], "the shell holds ended children"
        log(f"{plan}: the shell's page held")


# --- companion behaviours ---------------------------------------------------------------------------

def sampled_flood(session: Session, pid: int, until) -> None:
    """Lets the companion flood, sampling the memory of the shell and of its web processes
    until `until` holds."""
    time.sleep(SETTLE)
    before = {"the shell": rss(session.process.pid), "its web processes": web_memory()}
    session.go.touch()
    peak = dict(before)
    while not until():
        now = {"the shell": rss(session.process.pid), "its web processes": web_memory()}
        peak = {who: max(peak[who], now[who]) for who in peak}
        time.sleep(0.05)
    flooded = session.record.lines("flooded", pid)
    assert flooded and flooded[0]["bytes"] >= FLOOD_MB << 20, flooded
    for who in before:
        log(f"{who}: {before[who] >> 20} MiB before the flood, at most {peak[who] >> 20} MiB during it")
        assert peak[who] - before[who] < MEMORY_ALLOWANCE, \
            f"{who} grew by {(peak[who] - before[who]) >> 20} MiB"


def flood_then_panel(session: Session, start: dict) -> None:
    pid = start["pid"]
    session.framed(pid)
    sampled_flood(session, pid, lambda: session.record.lines("ready", pid)[1:])
    # The ready line after the flood was neither lost nor overtaken.
    session.framed(pid, "/after.html")


def flood_then_exit(session: Session, start: dict) -> None:
    pid = start["pid"]
    sampled_flood(session, pid, lambda: not alive(pid))
    wait_for("the page to say the companion stopped",
             lambda: shows_text(session.process.pid, STOPPED_TEXT), WAIT)


def children(session: Session, start: dict) -> None:
    session.framed(start["pid"])
    session.children = session.reports("children", start["pid"])[0]["pids"]
    assert all(alive(pid) for pid in session.children), "the companion's children did not start"


COMPANION_BEHAVIOURS = [
    ("endless-line", flood_then_panel),
    ("line-flood", flood_then_panel),
    ("ready-flood", flood_then_panel),
    ("ready-flood-2", flood_then_panel),
    ("flood-then-exit", flood_then_exit),
    ("children", children),
]


def exit_at_once(session: Session) -> None:
    """The shell's first companion ends at once (its port taken, say), before the page
    listens: no event reaches the page, which must still say that it stopped."""
    start = session.launch("exit-at-once")
    wait_for("the companion to end", lambda: not alive(start["pid"]), WAIT)
    wait_for("the page to say the companion stopped",
             lambda: shows_text(session.process.pid, STOPPED_TEXT), WAIT)
    log("exit-at-once: the page says the companion stopped")


def companion_behaviours(session: Session) -> None:
    for plan, behaviour in COMPANION_BEHAVIOURS:
        start = session.launch(plan)
        behaviour(session, start)
        log(f"{plan}: handled")


def sample_panel(session: Session) -> None:
    """The sample companion's panel works in its frame: it reads its status from its server
    and its button ends the companion. (Launched after the background children's companion,
    whose children the restart must have ended, and the shell awaited.)"""
    session.launch("sample")
    left = session.children
    wait_for("the children of the replaced companion to be gone",
             lambda: all(awaited_by_others(pid, session.process.pid) for pid in left), WAIT,
             seen=lambda: [pid for pid in left if not awaited_by_others(pid, session.process.pid)])
    log("the restart left no child of the replaced companion")
    public = str(session.app.resolve() / "public")
    wait_for("the sample panel's status", lambda: shows_text(session.process.pid, public), WAIT)
    press(session.process.pid, "Detener el companion")
    wait_for("the page to say the companion stopped",
             lambda: shows_text(session.process.pid, STOPPED_TEXT), WAIT)
    log("the sample companion's panel works in its frame")


def run(args, work: Path) -> None:
    session = Session(work, args.shell, args.companion, args.sample_companion, args.sample_panel)
    try:
        exit_at_once(session)  # first: its companion is the one the shell starts
        panel_attacks(session)
        companion_behaviours(session)
        sample_panel(session)
        children(session, session.launch("children"))
        code = session.close()
        assert code == 0, f"the shell exited with {code}"
        left = session.children
        wait_for("the companion's children to end", lambda: not any(alive(pid) for pid in left),
                 WAIT, seen=lambda: [pid for pid in left if alive(pid)])
        log("closing the window left no child of the companion")
    except BaseException:
        log(file_tails(session.log.parent, session.log.name))
        log("the companions' record:\n" + "\n".join(
            json.dumps({k: v for k, v in line.items() if k != "headers"})
            for line in session.record.lines()[-60:]))
        raise


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--shell", type=Path, required=True)
    parser.add_argument("--companion", type=Path, required=True)
    parser.add_argument("--sample-companion", type=Path, required=True)
    parser.add_argument("--sample-panel", type=Path, required=True)
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if not args.inside:
        return rerun_in_namespaces(__file__, sys.argv[1:])
    in_subreaper_folder("vantorix-hostile-", lambda work: run(args, work))
    return 0


if __name__ == "__main__":
    sys.exit(main())
