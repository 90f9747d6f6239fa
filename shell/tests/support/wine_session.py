"""Wine for the Windows end-to-end tests: a quiet prefix of their own, and what runs in it."""

import os
import subprocess
from pathlib import Path


def wine_environment(prefix: Path, display: str | None, **extra: str) -> dict[str, str]:
    """Quiet Wine in `prefix`, without its Mono and Gecko installers and without menu entries
    written into this machine's own desktop."""
    env = dict(os.environ, WINEPREFIX=str(prefix), WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
    env.pop("DISPLAY", None)
    return env | ({"DISPLAY": display} if display else {}) | extra


def boot_prefix(env: dict[str, str]) -> None:
    """Makes the prefix of `env` unless it is there."""
    if not (Path(env["WINEPREFIX"]) / "system.reg").exists():
        subprocess.run(["wineboot", "--init"], env=env, check=True, capture_output=True)


def wine_processes(name: str) -> list[str]:
    found = subprocess.run(["pgrep", "-fa", name], capture_output=True, text=True).stdout
    return [line for line in found.splitlines() if "pgrep" not in line]
