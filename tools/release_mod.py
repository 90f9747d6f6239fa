#!/usr/bin/env python3
"""Publishes a release of the Vantorix mod for the shell's mod updater.

Packs the mod folder (the one that holds 42/mod.info) into a ZIP archive whose entries lie
under a top-level folder Vantorix/, computes the archive's SHA-256 digest and writes the
manifest mod.json beside it. Copy all three files into the update server's /vantorix/ folder.

It also writes the archive's file index, vantorix-mod-VERSION.files.json: every file of the
archive with its entry name ("path"), its size and the SHA-256 digest of its bytes. The
manifest names it ("index_url") and vouches for it ("index_sha256"). A shell that has a copy
of the mod installed fetches the index, compares it with that copy and fetches only the
archive entries that differ, out of the archive itself with HTTP range requests; the server
needs nothing but to serve ranges of static files, as every common one does. Whenever that
cannot be done (no index, no ranges, anything that does not match), the shell installs the
whole archive as before, and shells that know no index ignore the two members.
"""

import argparse
import hashlib
import sys
from pathlib import Path

from release_common import fail, feed_url, write_json, write_zip

INDEX_SUFFIX = ".files.json"

MOD_FOLDER_NAME = "Vantorix"
VERSION_PREFIX = "modversion="


def read_mod_version(mod_folder: Path) -> str | None:
    """The version as the shell reads it: the first line that, trimmed, begins with
    "modversion=", its value trimmed; None when there is no such line."""
    descriptor = mod_folder / "42" / "mod.info"
    try:
        text = descriptor.read_bytes().decode("utf-8")
    except (OSError, UnicodeDecodeError):
        return None
    for line in text.split("\n"):
        line = line.removesuffix("\r").strip()
        if line.startswith(VERSION_PREFIX):
            return line[len(VERSION_PREFIX):].strip()
    return None


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("mod_folder", type=Path, help="the mod folder, holding 42/mod.info")
    parser.add_argument("--version", help="the published version (default: from 42/mod.info)")
    parser.add_argument("--notes", default="", help="release notes shown to the player")
    parser.add_argument("--base-url", default="https://updates.kelmvora.com",
                        help="the update server: scheme and host, no path")
    parser.add_argument("--out", type=Path, default=Path("release"),
                        help="where the archive and mod.json are written")
    args = parser.parse_args()

    if not (args.mod_folder / "42" / "mod.info").is_file():
        fail(f"{args.mod_folder} holds no 42/mod.info")
    version = args.version if args.version is not None else read_mod_version(args.mod_folder)
    if not version:
        fail("42/mod.info has no modversion= line; give --version")

    args.out.mkdir(parents=True, exist_ok=True)
    archive = args.out / f"vantorix-mod-{version}.zip"
    files = sorted(p for p in args.mod_folder.rglob("*") if p.is_file() or p.is_symlink())
    entries = [(f"{MOD_FOLDER_NAME}/{p.relative_to(args.mod_folder).as_posix()}", p) for p in files]
    write_zip(archive, entries)

    index = args.out / f"vantorix-mod-{version}{INDEX_SUFFIX}"
    write_json(index, {"files": [{"path": name,
                                  "size": path.stat().st_size,
                                  "sha256": hashlib.sha256(path.read_bytes()).hexdigest()}
                                 for name, path in entries]})
    manifest = {
        "version": version,
        "url": feed_url(args.base_url, archive.name),
        "sha256": hashlib.sha256(archive.read_bytes()).hexdigest(),
        "notes": args.notes,
        "index_url": feed_url(args.base_url, index.name),
        "index_sha256": hashlib.sha256(index.read_bytes()).hexdigest(),
    }
    write_json(args.out / "mod.json", manifest)
    print(f"{archive}\n{index}\n{args.out / 'mod.json'}: version {version}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
