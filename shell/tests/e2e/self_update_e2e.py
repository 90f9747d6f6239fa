#!/usr/bin/python3
"""End to end: the demo shell at 0.3.0, installed from its package by instalar.sh as a player
installs it, finds 0.3.1 on its local update server, installs it when the player presses
"Actualizar app", and restarts as 0.3.1: the running program is the new build, its own check
offers no update any more (only the mod), the companion of the old process has ended and a
new one runs. Then the player starts installing the mod and presses "Cancelar" while it
downloads: the page says "instalacion cancelada" and the mods folder is as it was.

The release is published as the publisher would, with tools/release_shell.py and the demo
build's own signing key, and served by tools/demo_server.py at the address the demo builds
carry (http://127.0.0.1:8788), which sends the mod archive slowly enough that the press lands
during its download. The run has network and process namespaces of its own, so
that address meets nothing else on the machine and every process it started ends with it.
The window runs under Xvfb and is driven through the accessibility tree, as a player would.
"""

import argparse
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from desktop_session import (accessible_app, desktop_environment, file_tails,  # noqa: E402
                             rerun_in_namespaces, wait_for, walk)
from linux_player import (give_to_player, player_environment, publish_linux_package,  # noqa: E402
                          run_install_script, tree, unpack)

PORT = 8788
# The demo mod's archive is about 500 bytes: at this rate its download lasts some 15 s, ample
# for a press through the accessibility tree, while "Cancelar" must end it within a second.
MOD_BYTES_PER_SECOND = 32
REPOSITORY = Path(__file__).resolve().parents[3]
TOOLS = REPOSITORY / "tools"


def log(message: str) -> None:
    print(f"e2e: {message}", flush=True)


# --- processes --------------------------------------------------------------------------------

def process_stat(pid: int) -> tuple[str, list[str]] | None:
    """The name and the fields after it (state, parent, ...) of a process, or None."""
    try:
        text = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return None
    name, _, fields = text.partition(" (")[2].rpartition(") ")
    return name, fields.split()


def alive(pid: int) -> bool:
    found = process_stat(pid)
    return found is not None and found[1][0] not in ("Z", "X")


def companions_of(shell: int) -> list[int]:
    found = []
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit() and alive(pid := int(entry.name)):
            name, fields = process_stat(pid) or ("", ["X", "0"])
            if name == "vtx-companion" and int(fields[1]) == shell:
                found.append(pid)
    return found


# --- the page, through the accessibility tree ---------------------------------------------------

def accessible_nodes(pid: int):
    return walk(accessible_app(pid))


def settled(probe):
    """The probe's answer, or None when the tree changed under it (the page is re-rendering,
    or the process is starting again): the caller asks again."""
    from gi.repository import GLib
    try:
        return probe()
    except GLib.GError:
        return None


def button(pid: int, label: str):
    def find():
        for node in accessible_nodes(pid):
            # The role's name is "push button" in AT-SPI 2.46 (Debian 12), "button" in 2.56.
            if node.get_role_name() in ("push button", "button") and node.get_name() == label:
                return node
        return None
    return settled(find)


def texts(pid: int) -> list[str]:
    """The names and texts of the page's elements."""
    from gi.repository import Atspi

    def read():
        found = []
        for node in accessible_nodes(pid):
            found.append(node.get_name() or "")
            if "Text" in node.get_interfaces():
                found.append(Atspi.Text.get_text(node, 0, -1) or "")
        return [text for text in found if text]
    return settled(read) or []


def press(pid: int, label: str) -> None:
    found = wait_for(f"the button {label!r}", lambda: button(pid, label), 60, lambda: texts(pid))
    from gi.repository import Atspi
    assert Atspi.Action.do_action(found, 0), f"pressing {label!r} failed"


def check_now(pid: int, expected: str) -> None:
    """The bar's manual check: the notice names what the shell found newer than itself."""
    press(pid, "Comprobar")
    wait_for(f"the notice {expected!r}", lambda: expected in texts(pid), 60, lambda: texts(pid))


# --- the run ----------------------------------------------------------------------------------

def publish(new_app: Path, secret_key: Path, www: Path) -> None:
    """The shell 0.3.1 and the demo mod 1.0.0, as the publisher's tools write them."""
    base = ["--base-url", f"http://127.0.0.1:{PORT}", "--out", www]
    for tool, arguments in (
            ("release_shell.py", ["--app-folder", new_app, "--secret-key", secret_key,
                                  "--version", "0.3.1"]),
            ("release_mod.py", [TOOLS / "demo" / "Vantorix"])):
        subprocess.run([sys.executable, "-B", TOOLS / tool, *arguments, *base],
                       check=True, stdout=subprocess.DEVNULL)


def run(args, work: Path) -> None:
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)

    # The shell at 0.3.0, installed per user from its package, in the folder that the update
    # replaces. (The shell itself runs as root below, for the accessibility bus of this test.)
    work.chmod(0o755)  # the player passes through to their home
    home = work / "home"
    (home / "Zomboid" / "mods").mkdir(parents=True)
    give_to_player(home)
    downloads = home / "Descargas"
    unpack(publish_linux_package(args.old_app, "0.3.0", args.secret_key, work / "old-release"),
           downloads)
    installed = run_install_script(downloads, player_environment(
        home, XDG_DATA_HOME=str(home / ".local" / "share")))
    assert installed.returncode == 0, installed.stderr
    app = home / ".local" / "share" / "vantorix" / "app"

    www = work / "www"
    publish(args.new_app, args.secret_key, www)
    server_log = open(work / "server.log", "w")
    subprocess.Popen([sys.executable, "-B", TOOLS / "demo_server.py", www, "--port", str(PORT),
                      "--slow", "vantorix-mod-*.zip", "--rate", str(MOD_BYTES_PER_SECOND)],
                     stdout=subprocess.DEVNULL, stderr=server_log)

    env = desktop_environment(work, home)

    started = time.monotonic()
    shell_log = open(work / "shell.log", "wb")
    shell = subprocess.Popen([app / "vantorix_app"], cwd=work, env=env,
                             stdout=shell_log, stderr=subprocess.STDOUT)
    try:
        drive(shell.pid, app, args.new_app)
        cancel_mod_install(shell.pid, home / "Zomboid" / "mods")
        log(f"passed in {time.monotonic() - started:.1f} s")
    except BaseException:
        log(file_tails(work, "shell.log", "server.log"))
        raise
    finally:
        shell.send_signal(signal.SIGTERM)
        shell.wait(20)


def drive(pid: int, app: Path, new_app: Path) -> None:
    old_companion = wait_for("the companion", lambda: companions_of(pid), timeout=60)[0]
    check_now(pid, "Version 0.3.1 de la app disponible.")
    log(f"the shell at 0.3.0 (companion {old_companion}) is offered 0.3.1; pressing the button")
    press(pid, "Actualizar app (0.3.1)")

    # On Linux the restart replaces the process image: the pid stays, the program is new.
    def restarted():
        assert alive(pid), "the shell ended instead of starting again"
        return [companion for companion in companions_of(pid) if companion != old_companion]
    new_companion = wait_for("the restarted shell's companion", restarted, timeout=120,
                             seen=lambda: texts(pid))[0]
    assert not alive(old_companion), "the old companion still runs"
    assert Path(f"/proc/{pid}/exe").read_bytes() == (new_app / "vantorix_app").read_bytes(), \
        "the running shell is not the new build"
    # The same check now finds only the mod: the shell knows itself as 0.3.1.
    check_now(pid, "Version 1.0.0 del mod disponible.")
    assert button(pid, "Actualizar app (0.3.1)") is None, "0.3.1 is still offered"
    # Beside the installation only the lock that instalar.sh and the self-updater share.
    leftovers = sorted(p.name for p in app.parent.iterdir() if p.name not in (app.name, ".app.lock"))
    assert leftovers == [], f"left beside the installation: {leftovers}"
    log(f"restarted as 0.3.1 with companion {new_companion}; the old companion has ended")


def download_share(pid: int) -> tuple[float, float] | None:
    """The progress bar's value and maximum (bytes of the archive), once bytes have arrived."""
    from gi.repository import Atspi

    def read():
        for node in accessible_nodes(pid):
            if node.get_role_name() == "progress bar":
                value = Atspi.Value.get_current_value(node), Atspi.Value.get_maximum_value(node)
                return value if value[0] > 0 else None
        return None
    return settled(read)


def cancel_mod_install(pid: int, mods: Path) -> None:
    before = tree(mods)
    press(pid, "Instalar el mod")
    # The press lands once bytes arrive, not while the installation is still starting.
    received, size = wait_for("the archive's first bytes on the progress bar",
                              lambda: download_share(pid), 30, lambda: texts(pid))
    assert received < size, f"the download has already ended ({received} of {size} bytes)"
    pressed = time.monotonic()
    press(pid, "Cancelar")
    wait_for('the error "instalacion cancelada"',
             lambda: "instalacion cancelada" in texts(pid), 5, lambda: texts(pid))
    answered = time.monotonic() - pressed
    assert tree(mods) == before, f"the mods folder changed: {sorted(tree(mods))}"
    wait_for("the mod offered again", lambda: button(pid, "Instalar el mod"), 10,
             lambda: texts(pid))
    log(f"the mod's download was cancelled at {received:.0f} of {size:.0f} bytes, the error "
        f"shown {answered:.2f} s after the press; the mods folder is as before")


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--old-app", type=Path, required=True, help="the demo build's bin/")
    parser.add_argument("--new-app", type=Path, required=True, help="the next release's bin/")
    parser.add_argument("--secret-key", type=Path, required=True, help="the demo signing key")
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()

    if not args.inside:
        return rerun_in_namespaces(__file__, sys.argv[1:])
    with tempfile.TemporaryDirectory(prefix="vantorix-e2e-") as folder:
        run(args, Path(folder))
    return 0


if __name__ == "__main__":
    sys.exit(main())
