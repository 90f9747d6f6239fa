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
import tempfile
from pathlib import Path

from release_common import fail

REPOSITORY = Path(__file__).resolve().parent.parent
SCRIPT = REPOSITORY / "packaging" / "windows" / "vantorix.nsi"
REQUIRED = ("vantorix_app.exe", "vtx-companion.exe", "public")
# The installer skips list lines holding any of these (a precaution): no file may be named so.
UNSAFE_IN_NAMES = (":", "*", "?", "/", "..")


def file_list(app_folder: Path) -> str:
    """What the installer puts into the installation folder, as its uninstaller and the next
    update read it: the files, then their folders deepest first (ending in a backslash), one
    a line with Windows separators. The same files as the script's File commands take."""
    files = [app_folder / "vantorix_app.exe", app_folder / "vtx-companion.exe"]
    files += sorted(app_folder.glob("*.dll"))
    files += sorted(p for p in (app_folder / "public").rglob("*") if p.is_file())
    folders = [app_folder / "public", *(p for p in (app_folder / "public").rglob("*") if p.is_dir())]
    folders = sorted((folder.relative_to(app_folder) for folder in folders),
                     key=lambda folder: (-len(folder.parts), folder))
    lines = [path.relative_to(app_folder).as_posix().replace("/", "\\") for path in files]
    lines += [folder.as_posix().replace("/", "\\") + "\\" for folder in folders]
    for line in lines:
        if any(unsafe in line for unsafe in UNSAFE_IN_NAMES) or line.startswith(("\\", "#")):
            fail(f"{line}: the installer cannot list this name")
    heading = "# Archivos instalados por Vantorix: el desinstalador quita solo estos."
    return "\r\n".join([heading, *lines]) + "\r\n"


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
    with tempfile.TemporaryDirectory() as scratch:
        listing = Path(scratch) / "vantorix-instalacion.txt"
        # UTF-16 with a byte-order mark, as the installer reads it.
        listing.write_bytes(file_list(app_folder).encode("utf-16"))
        # Warnings and errors only (-V2).
        result = subprocess.run([makensis(), "-V2", f"-DVERSION={version}",
                                 f"-DAPP_DIR={app_folder.resolve()}", f"-DFILE_LIST={listing}",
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
