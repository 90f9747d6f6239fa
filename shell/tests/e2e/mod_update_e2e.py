#!/usr/bin/python3
"""End to end: a mod update that fetches only what changed. The player has the demo mod at
1.0.0 in the game's mods folder, with a megabyte of media beside its scripts. The publisher
releases 1.0.1, which changes one script and the descriptor, with tools/release_mod.py, whose
file index the manifest names. The demo shell offers "Actualizar mod (1.0.1)"; the press
installs it, and the mods folder then holds exactly 1.0.1. The demo server's log says what it
sent of the archive: its last bytes (the directory) and the changed entries, a small share of
the whole.

The run has network and process namespaces of its own, as the self-update round trip, so the
demo's address meets nothing else and every process it started ends with it. The window runs
under Xvfb and is driven through the accessibility tree, as a player would.
"""

import argparse
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
sys.path.insert(0, str(Path(__file__).resolve().parent))
from desktop_session import (close_window, desktop_environment, file_tails,  # noqa: E402
                             rerun_in_namespaces, wait_for)
from linux_player import tree  # noqa: E402
from self_update_e2e import log, press, texts  # noqa: E402

PORT = 8788
TOOLS = Path(__file__).resolve().parents[3] / "tools"
DEMO_MOD = TOOLS / "demo" / "Vantorix"
MEDIA_FILES = 64
MEDIA_BYTES = 16 * 1024


def make_version(folder: Path, version: str, script: str) -> Path:
    """The demo mod at `version`, with `script` as its client script and the same media."""
    shutil.copytree(DEMO_MOD, folder)
    info = folder / "42" / "mod.info"
    info.write_text(re.sub(r"modversion=.*", f"modversion={version}", info.read_text()))
    (folder / "42" / "media" / "lua" / "client" / "Vantorix.lua").write_text(script)
    media = folder / "42" / "media" / "sounds"
    media.mkdir(parents=True)
    for i in range(MEDIA_FILES):
        # The same bytes in both versions, which deflate cannot shrink.
        (media / f"{i:03}.ogg").write_bytes(random.Random(i).randbytes(MEDIA_BYTES))
    return folder


def archive_bytes_sent(server_log: Path, archive: str) -> int:
    sent = re.findall(rf"/{re.escape(archive)}: (\d+) bytes sent", server_log.read_text())
    return sum(int(count) for count in sent)


def run(args, work: Path) -> None:
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    home = work / "home"
    mods = home / "Zomboid" / "mods"
    mods.mkdir(parents=True)
    installed = make_version(mods / "Vantorix", "1.0.0", "print('Vantorix 1.0.0')\n")
    published = make_version(work / "next" / "Vantorix", "1.0.1", "print('Vantorix 1.0.1')\n")
    www = work / "www"
    subprocess.run([sys.executable, "-B", TOOLS / "release_mod.py", published, "--out", www,
                    "--base-url", f"http://127.0.0.1:{PORT}"], check=True, stdout=subprocess.DEVNULL)
    archive = "vantorix-mod-1.0.1.zip"
    archive_size = (www / archive).stat().st_size
    server_log = work / "server.log"
    with open(server_log, "w") as server_output:
        subprocess.Popen([sys.executable, "-B", TOOLS / "demo_server.py", www, "--port", str(PORT)],
                         stdout=subprocess.DEVNULL, stderr=server_output)

    env = desktop_environment(work, home)
    started = time.monotonic()
    with open(work / "shell.log", "wb") as shell_log:
        shell = subprocess.Popen([args.app / "vantorix_app"], cwd=work, env=env,
                                 stdout=shell_log, stderr=subprocess.STDOUT)
    try:
        press(shell.pid, "Actualizar mod (1.0.1)")
        done = "Mod 1.0.1 instalado. Reinicia el juego si lo tienes abierto."
        wait_for(f"the notice {done!r}", lambda: done in texts(shell.pid), 60,
                 lambda: texts(shell.pid))
        assert tree(mods / "Vantorix") == tree(published), "the mod folder is not 1.0.1"
        left = sorted(entry.name for entry in mods.iterdir())
        assert left == [".Vantorix.lock", "Vantorix"], f"left in the mods folder: {left}"
        sent = archive_bytes_sent(server_log, archive)
        # The changed script and descriptor, and the archive's last 64 KiB: far below the whole.
        assert 0 < sent < archive_size // 4, f"{sent} of the archive's {archive_size} bytes sent"
        log(f"1.0.1 installed in {time.monotonic() - started:.1f} s; the server sent {sent} of the "
            f"archive's {archive_size} bytes ({100 * sent / archive_size:.1f}%)")
        close_window(env["DISPLAY"], shell.pid)
        assert shell.wait(20) == 0
    except BaseException:
        log(file_tails(work, "shell.log", "server.log"))
        shell.kill()
        raise


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", type=Path, required=True, help="the demo build's bin/")
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if not args.inside:
        return rerun_in_namespaces(__file__, sys.argv[1:])
    with tempfile.TemporaryDirectory(prefix="vantorix-e2e-") as folder:
        os.chmod(folder, 0o755)
        run(args, Path(folder))
    return 0


if __name__ == "__main__":
    sys.exit(main())
