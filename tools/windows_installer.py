#!/usr/bin/env python3
"""Builds the Vantorix Windows installer with NSIS's makensis from a Windows build's
application folder (vantorix_app.exe, vtx-companion.exe, public/ and any DLL beside them).

The build's installer target, release_shell.py and the installer tests all build it here.
"""

import argparse
import os
import shutil
import subprocess
import sys
from pathlib import Path

from release_common import fail

REPOSITORY = Path(__file__).resolve().parent.parent
SCRIPT = REPOSITORY / "packaging" / "windows" / "vantorix.nsi"
REQUIRED = ("vantorix_app.exe", "vtx-companion.exe", "public")


def makensis() -> str:
    found = shutil.which("makensis")
    if not found and os.name == "nt":
        # NSIS's own installer does not add itself to PATH.
        default = Path(os.environ.get("ProgramFiles(x86)", r"C:\Program Files (x86)"), "NSIS",
                       "makensis.exe")
        found = str(default) if default.is_file() else None
    if not found:
        fail("makensis not found: install NSIS (Debian's package nsis)")
    return found


def build_installer(app_folder: Path, version: str, out: Path) -> None:
    for required in REQUIRED:
        if not (app_folder / required).exists():
            fail(f"{app_folder} holds no {required}: build the Windows shell first")
    out.parent.mkdir(parents=True, exist_ok=True)
    # Built beside the target and renamed into place, so a failed run leaves no half file.
    partial = out.with_name(out.name + ".partial")
    # Warnings and errors only (-V2).
    result = subprocess.run([makensis(), "-V2", f"-DVERSION={version}",
                             f"-DAPP_DIR={app_folder.resolve()}",
                             f"-DOUTFILE={partial.resolve()}", str(SCRIPT)])
    if result.returncode != 0:
        partial.unlink(missing_ok=True)
        fail(f"makensis could not build {out}")
    os.replace(partial, out)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--app-folder", type=Path, required=True,
                        help="the Windows build's application folder")
    parser.add_argument("--version", required=True, help="the version the installer carries")
    parser.add_argument("--out", type=Path, required=True, help="the installer to write")
    args = parser.parse_args()
    build_installer(args.app_folder, args.version, args.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
