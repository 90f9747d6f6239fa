#!/usr/bin/python3
"""End to end: the released Linux package on a distribution, as a player gets it. The demo
build (0.3.0) is published with tools/release_shell.py, unpacked with unzip and installed by
its instalar.sh as an unprivileged user; the installed shell then starts under Xvfb with its
sample companion and the demo update server, and through the accessibility tree the test
sees the page (it offers the demo mod), the companion's panel framed in it (its script has
filled in the panel's folder from the companion), and the mod installed by "Instalar el mod"
into the game's mods folder, file for file.

Before that, on the host: the programs need exactly the shared libraries that instalar.sh
lists. And on the distribution: apt installs each library's package under the name that
instalar.sh prints for Debian and Ubuntu (the package that owns the library, or a new name
that provides the old one).

With --debian13 all of it after the publishing runs in the Debian 13 root of
scripts/debian-root.sh (which must be there), seen through an overlay so that the root stays
as it was made; without, on this machine. Either way the run has network, process and mount
namespaces of its own (as root), so the demo server's port meets nothing else.

usage: package_e2e.py --app BIN --secret-key KEY [--debian13]
"""

import argparse
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
sys.path.insert(0, str(Path(__file__).resolve().parent))
from desktop_session import (desktop_environment, file_tails, rerun_in_namespaces,  # noqa: E402
                             wait_for)
from linux_player import (give_to_player, player_environment, publish_linux_package,  # noqa: E402
                          run_install_script, tree, unpack)
from self_update_e2e import button, press, texts  # noqa: E402
from shell_e2e import kill_descendants  # noqa: E402

PORT = 8788
REPOSITORY = Path(__file__).resolve().parents[3]
TOOLS = REPOSITORY / "tools"
DEMO_MOD = TOOLS / "demo" / "Vantorix"
INSTALL_SCRIPT = REPOSITORY / "packaging" / "linux" / "instalar.sh"
PROGRAMS = ("vantorix_app", "vtx-companion")
PACKAGE = "vantorix-0.3.0-linux-x86_64.zip"


def log(message: str) -> None:
    print(f"package_e2e: {message}", flush=True)


def listed_libraries() -> dict[str, str]:
    """instalar.sh's list: each soname with its Debian and Ubuntu package."""
    text = INSTALL_SCRIPT.read_text()
    block = text.split("\nLIBRARIES='\n", 1)[1].split("\n'\n", 1)[0]
    return {row.split()[0]: row.split()[1] for row in block.splitlines() if row.strip()}


# --- on the host ------------------------------------------------------------------------------

def check_needs(app: Path) -> None:
    """The programs need exactly the listed libraries: nothing that the list cannot name a
    package for, and nothing listed that they no longer need."""
    needed = set()
    for program in PROGRAMS:
        dynamic = subprocess.run(["readelf", "-d", app / program], check=True,
                                 capture_output=True, text=True).stdout
        needed |= set(re.findall(r"\(NEEDED\)\s+Shared library: \[(.+?)\]", dynamic))
    listed = set(listed_libraries())
    assert needed == listed, (f"needed but not listed: {sorted(needed - listed)}; "
                              f"listed but not needed: {sorted(listed - needed)}")
    log(f"the programs need the {len(needed)} listed libraries and no other")


def publish(app: Path, secret_key: Path, work: Path) -> None:
    """The shell's package, and the demo mod in the update server's folder."""
    subprocess.run([sys.executable, "-B", TOOLS / "release_mod.py", DEMO_MOD,
                    "--base-url", f"http://127.0.0.1:{PORT}", "--out", work / "www"],
                   check=True, stdout=subprocess.DEVNULL)
    assert publish_linux_package(app, "0.3.0", secret_key, work / "release").name == PACKAGE


def run_in_debian13(work: Path) -> None:
    """The player's part, in an overlay of the Debian 13 root: its own /proc, /dev and /sys,
    this repository (read-only) and the work folder at their own paths. The view is mounted
    outside the work folder, so that removing that folder never enters a mount."""
    found = subprocess.run(["bash", REPOSITORY / "scripts" / "debian-root.sh", "--print-path"],
                           check=True, capture_output=True, text=True).stdout.strip()
    assert Path(found).is_dir(), f"no Debian 13 root at {found}: run scripts/debian-root.sh"
    (work / "upper").mkdir()
    (work / "overlay-work").mkdir()
    root = Path(tempfile.mkdtemp(prefix="vantorix-debian13-"))
    mounts = [["-t", "overlay", "overlay", "-o", f"lowerdir={found},upperdir={work / 'upper'},"
               f"workdir={work / 'overlay-work'}", root],
              ["-t", "proc", "proc", root / "proc"],
              ["--rbind", "/dev", root / "dev"],
              ["--rbind", "/sys", root / "sys"]]
    for folder, options in ((REPOSITORY, "ro"), (work, "rw")):
        mounts.append(["--bind", "-o", options, folder, root / folder.relative_to("/")])
    try:
        for mount in mounts:
            Path(mount[-1]).mkdir(parents=True, exist_ok=True)
            subprocess.run(["mount", *mount], check=True)
        env = {"PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
               "LANG": "C.UTF-8"}
        code = subprocess.call(["chroot", root, "/usr/bin/python3", "-B", __file__, "--player",
                                "--work", work], env=env)
        assert code == 0, f"the run in the Debian 13 root failed with {code}"
    finally:
        kill_descendants()  # what the run left in the root (its display, buses, server)
        subprocess.run(["umount", "-R", "-l", root], check=False)
        root.rmdir()


# --- on the distribution ---------------------------------------------------------------------

def distribution() -> str:
    return re.search(r'^PRETTY_NAME="?(.*?)"?$', Path("/etc/os-release").read_text(),
                     re.MULTILINE).group(1)


def check_package_names() -> None:
    """apt takes each Debian name of the list for the package that owns its library here
    (installed, or to be upgraded)."""
    for soname, name in listed_libraries().items():
        owners = subprocess.run(["dpkg", "-S", f"*/x86_64-linux-gnu/{soname}"], check=True,
                                capture_output=True, text=True).stdout
        owner = owners.split(":")[0]
        chosen = subprocess.run(["apt-get", "install", "-s", name], capture_output=True,
                                text=True, env=dict(os.environ, LC_ALL="C"))
        assert chosen.returncode == 0, f"apt does not know {name}: {chosen.stderr}"
        assert re.search(rf"^({re.escape(owner)} is already the newest version|Inst "
                         rf"{re.escape(owner)} )", chosen.stdout, re.MULTILINE), \
            f"apt takes {name} for another package than {owner} (of {soname}): {chosen.stdout}"
    log(f"{distribution()}: apt installs every listed library under its listed name")


def play(work: Path) -> None:
    check_package_names()
    home = work / "home"
    (home / "Zomboid" / "mods").mkdir(parents=True)
    give_to_player(home)
    downloads = home / "Descargas"
    unpack(work / "release" / PACKAGE, downloads)
    installed = run_install_script(downloads, player_environment(
        home, XDG_DATA_HOME=str(home / ".local" / "share")))
    assert installed.returncode == 0, installed.stdout + installed.stderr
    app = home / ".local" / "share" / "vantorix" / "app"
    log(f"{distribution()}: instalar.sh installed the package as a player")

    server_log = open(work / "server.log", "w")
    subprocess.Popen([sys.executable, "-B", TOOLS / "demo_server.py", work / "www",
                      "--port", str(PORT)], stdout=subprocess.DEVNULL, stderr=server_log)
    env = desktop_environment(work, home)
    shell_log = open(work / "shell.log", "wb")
    started = time.monotonic()
    shell = subprocess.Popen([app / "vantorix_app"], cwd=work, env=env, stdout=shell_log,
                             stderr=subprocess.STDOUT)
    try:
        drive(shell.pid, app, home / "Zomboid" / "mods")
        log(f"{distribution()}: passed in {time.monotonic() - started:.1f} s")
    except BaseException:
        log(file_tails(work, "shell.log", "server.log", "xvfb.log"))
        raise
    finally:
        shell.send_signal(signal.SIGTERM)
        shell.wait(20)


def drive(pid: int, app: Path, mods: Path) -> None:
    wait_for("the page's offer of the mod", lambda: button(pid, "Instalar el mod"), 60,
             lambda: texts(pid))
    log("the page shows, and offers the demo mod from the update server")
    wait_for("the companion's panel with its folder filled in",
             lambda: str(app / "public") in texts(pid), 60, lambda: texts(pid))
    log("the page frames the companion's panel")
    press(pid, "Instalar el mod")
    notice = "Mod 1.0.0 instalado. Reinicia el juego si lo tienes abierto."
    wait_for(f"the notice {notice!r}", lambda: notice in texts(pid), 60, lambda: texts(pid))
    assert tree(mods / "Vantorix") == tree(DEMO_MOD), f"the mods folder holds {sorted(tree(mods))}"
    log("the mod is installed")


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", type=Path, help="the demo build's bin/")
    parser.add_argument("--secret-key", type=Path, help="the demo signing key")
    parser.add_argument("--debian13", action="store_true", help="in the Debian 13 root")
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--player", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--work", type=Path, help=argparse.SUPPRESS)
    args = parser.parse_args()

    if args.player:
        play(args.work)
        return 0
    if not args.inside:
        check_needs(args.app)
        return rerun_in_namespaces(__file__, sys.argv[1:])
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    with tempfile.TemporaryDirectory(prefix="vantorix-package-") as folder:
        work = Path(folder)
        work.chmod(0o755)  # the player passes through to their home
        publish(args.app, args.secret_key, work)
        if args.debian13:
            run_in_debian13(work)
        else:
            play(work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
