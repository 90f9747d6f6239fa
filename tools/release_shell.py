#!/usr/bin/env python3
"""Publishes a release of the Vantorix shell for its self-updater.

Packs the built application folder (the shell, the companion and public/), with the
per-user install script instalar.sh and the icons, into a ZIP archive for linux-x86_64,
and, when asked, builds the Windows installer from a Windows build's application folder
(or takes one made elsewhere) for windows-x86_64; signs each
package with minisign and the publisher's secret key, and writes the release feed
latest.json beside them. Copy the folder's contents into the update server's
/vantorix/ folder. A feed already in the output folder for the same version keeps its
other platforms, so each platform can be added from its own machine.
"""

import argparse
import datetime
import json
import re
import shutil
import subprocess
import sys
from pathlib import Path

from release_common import fail, feed_url, write_json, write_zip
from windows_installer import build_installer

REPOSITORY = Path(__file__).resolve().parent.parent
SHELL = "vantorix_app"
COMPANION = "vtx-companion"
INSTALL_SCRIPT = REPOSITORY / "packaging" / "linux" / "instalar.sh"
ICONS = REPOSITORY / "shell" / "icons"
# The icons that instalar.sh puts into the hicolor theme, by their size in pixels.
LINUX_ICONS = {32: "32x32.png", 128: "128x128.png", 256: "128x128@2x.png"}
SEMVER = re.compile(
    r"(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)"
    r"(-((0|[1-9]\d*|\d*[A-Za-z-][0-9A-Za-z-]*)(\.(0|[1-9]\d*|\d*[A-Za-z-][0-9A-Za-z-]*))*))?"
    r"(\+[0-9A-Za-z-]+(\.[0-9A-Za-z-]+)*)?")


def source_version() -> str:
    project = (REPOSITORY / "CMakeLists.txt").read_text(encoding="utf-8")
    found = re.search(r"project\(vantorix VERSION (\S+)", project)
    if not found:
        fail("cannot read the version from CMakeLists.txt; give --version")
    return found.group(1)


def linux_package(app_folder: Path, package: Path) -> None:
    """The application folder's contents at the top of the archive, as the updater
    unpacks them beside the installed folder, with the per-user install script and the
    icons for the menu entry. Never the installation marker: a package unpacked anywhere
    must not make that folder look installed."""
    for required in (SHELL, COMPANION, "public"):
        if not (app_folder / required).exists():
            fail(f"{app_folder} holds no {required}: build the shell and the companion first")
    entries = [(name, app_folder / name) for name in (SHELL, COMPANION)]
    entries += [(p.relative_to(app_folder).as_posix(), p)
                for p in sorted((app_folder / "public").rglob("*")) if p.is_file() or p.is_symlink()]
    entries.append(("instalar.sh", INSTALL_SCRIPT))
    entries += [(f"icons/{size}.png", ICONS / source) for size, source in LINUX_ICONS.items()]
    write_zip(package, entries)


def sign(package: Path, secret_key: Path, trusted_comment: str) -> str:
    signature = package.with_name(package.name + ".minisig")
    # minisign asks for the key's password on the terminal when it has one.
    result = subprocess.run(["minisign", "-S", "-s", str(secret_key), "-m", str(package),
                             "-x", str(signature), "-t", trusted_comment])
    if result.returncode != 0:
        fail(f"minisign could not sign {package}")
    return signature.read_text(encoding="utf-8")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--secret-key", type=Path, required=True,
                        help="the publisher's minisign secret key file")
    parser.add_argument("--app-folder", type=Path,
                        default=REPOSITORY / "build" / "release" / "bin",
                        help="the built application folder (default: build/release/bin, "
                             "the release preset's)")
    windows = parser.add_mutually_exclusive_group()
    windows.add_argument("--windows-app-folder", type=Path,
                         help="a Windows build's application folder (build/mingw/bin): its "
                              "installer is built for the published version")
    windows.add_argument("--windows-installer", type=Path,
                         help="a Windows installer made elsewhere to publish")
    parser.add_argument("--no-linux", action="store_true",
                        help="publish no linux-x86_64 package (for example on Windows)")
    parser.add_argument("--version", help="the published version (default: the source's)")
    parser.add_argument("--notes", default="", help="release notes")
    parser.add_argument("--date", help="release date (default: now, UTC, RFC 3339)")
    parser.add_argument("--base-url", default="https://updates.kelmvora.com",
                        help="the update server: scheme and host, no path")
    parser.add_argument("--out", type=Path, default=Path("release"),
                        help="where the packages, signatures and latest.json are written")
    args = parser.parse_args()

    version = args.version or source_version()
    if not SEMVER.fullmatch(version):
        fail(f"{version} is not a semantic version")
    if args.no_linux and not (args.windows_app_folder or args.windows_installer):
        fail("nothing to publish")
    if not args.secret_key.is_file():
        fail(f"no secret key at {args.secret_key}")
    date = args.date or datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    args.out.mkdir(parents=True, exist_ok=True)

    packages = {}
    if not args.no_linux:
        package = args.out / f"vantorix-{version}-linux-x86_64.zip"
        linux_package(args.app_folder, package)
        packages["linux-x86_64"] = package
    if args.windows_app_folder or args.windows_installer:
        package = args.out / f"vantorix-{version}-windows-x86_64-setup.exe"
        if args.windows_app_folder:
            build_installer(args.windows_app_folder, version, package)
        else:
            shutil.copyfile(args.windows_installer, package)
        packages["windows-x86_64"] = package

    feed_file = args.out / "latest.json"
    platforms = {}
    if feed_file.exists():
        previous = json.loads(feed_file.read_text(encoding="utf-8"))
        if previous.get("version") == version:
            platforms = previous.get("platforms", {})
    for platform, package in packages.items():
        platforms[platform] = {
            "url": feed_url(args.base_url, package.name),
            "signature": sign(package, args.secret_key, f"vantorix {version} {platform}"),
        }
    write_json(feed_file, {"version": version, "notes": args.notes, "date": date,
                           "platforms": platforms})
    for package in packages.values():
        print(package)
    print(f"{feed_file}: version {version} for {', '.join(sorted(platforms))}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
