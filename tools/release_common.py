"""What both release tools share: archives, addresses and JSON files."""

import json
import os
import stat
import sys
import zipfile
from pathlib import Path

# Entries carry this time, so the same files always give the same archive.
FIXED_TIME = (2020, 1, 1, 0, 0, 0)


def fail(message: str) -> None:
    print(f"error: {message}", file=sys.stderr)
    sys.exit(1)


def feed_url(base_url: str, file_name: str) -> str:
    """The address of a file published in the update server's /vantorix/ folder."""
    return f"{base_url.rstrip('/')}/vantorix/{file_name}"


def write_zip(archive: Path, entries: list[tuple[str, Path]]) -> None:
    """Writes a deflated ZIP of (entry name, file) pairs with their Unix permissions.
    Links are refused: the updaters write regular files only."""
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as out:
        for name, path in entries:
            if path.is_symlink():
                fail(f"{path} is a link; publish the file itself")
            mode = path.stat().st_mode
            info = zipfile.ZipInfo(name, FIXED_TIME)
            info.create_system = 3  # Unix, so that the mode below is read
            info.external_attr = (stat.S_IFREG | (0o755 if mode & stat.S_IXUSR else 0o644)) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            out.writestr(info, path.read_bytes())


def write_json(path: Path, value: dict) -> None:
    """Replaces the file whole, through a temporary file and a rename."""
    temporary = path.with_name(path.name + ".tmp")
    temporary.write_text(json.dumps(value, indent=2, ensure_ascii=False) + "\n", encoding="utf-8")
    os.replace(temporary, path)
