#!/usr/bin/env python3
"""Builds the Vantorix Windows installer with NSIS's makensis from a Windows build's
application folder (vantorix_app.exe, WebView2's loader WebView2Loader.dll and its licence,
vtx-companion.exe, public/ and any other DLL beside them).

The build's installer target, release_shell.py and the installer tests all build it here.
A folder whose shell cannot show its page is refused: one without the loader, or whose
vantorix_app.exe was built without WebView2's SDK (wx then has no Edge web view).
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
LOADER = "WebView2Loader.dll"
LOADER_LICENSE = "WebView2Loader-LICENSE.txt"
REQUIRED = ("vantorix_app.exe", "vtx-companion.exe", "public", LOADER_LICENSE)
# The loader's entry point that wx's Edge web view looks up by name: a shell built without
# WebView2's SDK does not name it.
EDGE_WEB_VIEW_MARK = b"CreateCoreWebView2EnvironmentWithOptions"
X64_MACHINE = 0x8664
# The installer skips list lines holding any of these (a precaution): no file may be named so.
UNSAFE_IN_NAMES = (":", "*", "?", "/", "..")


def file_list(app_folder: Path) -> str:
    """What the installer puts into the installation folder, as its uninstaller and the next
    update read it: the files, then their folders deepest first (ending in a backslash), one
    a line with Windows separators. The same files as the script's File commands take."""
    files = [app_folder / "vantorix_app.exe", app_folder / "vtx-companion.exe",
             app_folder / LOADER_LICENSE]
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


def pe_machine(program: Path) -> int | None:
    """The machine field of a Windows program's header, or None when it has none."""
    data = program.read_bytes()[:4096]
    if data[:2] != b"MZ" or len(data) < 0x40:
        return None
    header = int.from_bytes(data[0x3C:0x40], "little")
    if data[header:header + 4] != b"PE\0\0":
        return None
    return int.from_bytes(data[header + 4:header + 6], "little")


def check_app_folder(app_folder: Path) -> None:
    """Refuses a folder whose shell could not show its page on a player's PC."""
    for required in REQUIRED:
        if not (app_folder / required).exists():
            fail(f"{app_folder} holds no {required}: build the Windows shell first")
    loader = app_folder / LOADER
    if not loader.is_file():
        fail(f"{app_folder} holds no {LOADER} beside vantorix_app.exe: a Windows build "
             "without WebView2's SDK cannot show its page and is not published "
             "(scripts/test-windows.sh builds one with it)")
    if pe_machine(loader) != X64_MACHINE:
        fail(f"{loader} is not WebView2's x64 loader")
    if EDGE_WEB_VIEW_MARK not in (app_folder / "vantorix_app.exe").read_bytes():
        fail(f"{app_folder / 'vantorix_app.exe'} was built without WebView2's SDK (its wx has "
             "no Edge web view): it cannot show its page and is not published")


def build_installer(app_folder: Path, version: str, out: Path) -> None:
    check_app_folder(app_folder)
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
