"""The Linux package as a player installs it: published by tools/release_shell.py, unpacked
with unzip, and installed by its instalar.sh as a user of the player's own. The tests run as
root (so does CI), which the script refuses: the player is the unprivileged user 65534 here,
through setpriv, and owns the folders that the tests give them."""

import os
import subprocess
import sys
from pathlib import Path

TOOLS = Path(__file__).resolve().parents[3] / "tools"
PLAYER = 65534


def as_player(command: list) -> list:
    return ["setpriv", f"--reuid={PLAYER}", f"--regid={PLAYER}", "--clear-groups", *command]


def give_to_player(folder: Path) -> None:
    """The folder and everything below it become the player's (its parents must let others
    pass)."""
    subprocess.run(["chown", "-R", f"{PLAYER}:{PLAYER}", folder], check=True)


def publish_linux_package(app_folder: Path, version: str, secret_key: Path, out: Path) -> Path:
    """The linux-x86_64 package of `app_folder` at `version`, as the publisher makes it."""
    subprocess.run([sys.executable, "-B", TOOLS / "release_shell.py", "--app-folder", app_folder,
                    "--secret-key", secret_key, "--version", version,
                    "--base-url", "http://127.0.0.1", "--out", out],
                   check=True, stdout=subprocess.DEVNULL)
    return out / f"vantorix-{version}-linux-x86_64.zip"


def unpack(package: Path, folder: Path) -> None:
    """As a player unpacks it, with unzip, which keeps the programs executable."""
    folder.mkdir(parents=True, exist_ok=True)
    subprocess.run(["unzip", "-q", "-o", package, "-d", folder], check=True)
    give_to_player(folder)


def run_install_script(folder: Path, env: dict, *arguments: str,
                       as_root: bool = False) -> subprocess.CompletedProcess:
    """instalar.sh of the unpacked package in `folder`, as the player unless `as_root`."""
    command = [str(folder / "instalar.sh"), *arguments]
    return subprocess.run(command if as_root else as_player(command), env=env, cwd=folder,
                          capture_output=True, text=True, timeout=120)


def player_environment(home: Path, **extra: str) -> dict:
    """A login-like environment for the player with `home`, on this process's display."""
    env = {key: os.environ[key] for key in ("PATH", "DISPLAY", "LANG") if key in os.environ}
    return env | {"HOME": str(home), "XDG_CONFIG_HOME": str(home / ".config"),
                  "XDG_CACHE_HOME": str(home / ".cache")} | extra


def tree(folder: Path) -> dict[str, bytes | None]:
    """Every path below the folder, with the bytes of each file (None for a folder)."""
    if not folder.exists():
        return {}
    return {p.relative_to(folder).as_posix(): None if p.is_dir() else p.read_bytes()
            for p in folder.rglob("*")}
