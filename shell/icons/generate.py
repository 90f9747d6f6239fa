#!/usr/bin/env python3
"""Renders the shell's icon files from icon.mvg with ImageMagick.

Writes 32x32.png, 128x128.png, 128x128@2x.png, icon.ico (six PNG images, 16 to 256 pixels)
and icon.icns (PNG images, 16 to 1024 pixels) beside this script. The container files are
written here, as ImageMagick stores most icon images as bitmaps rather than PNG.
"""
import pathlib
import struct
import subprocess
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
ICO_SIZES = (16, 24, 32, 48, 64, 256)
# icns entry types holding PNG data, by pixel size.
ICNS_TYPES = (
    (b"icp4", 16), (b"icp5", 32), (b"ic11", 32), (b"ic12", 64), (b"ic07", 128),
    (b"ic08", 256), (b"ic13", 256), (b"ic09", 512), (b"ic14", 512), (b"ic10", 1024),
)


def render(master: pathlib.Path, size: int, folder: pathlib.Path) -> bytes:
    out = folder / f"{size}.png"
    if not out.exists():
        # -strip leaves out time stamps, so that the same drawing gives the same bytes.
        subprocess.run(["convert", str(master), "-filter", "Lanczos", "-resize",
                        f"{size}x{size}", "-depth", "8", "-strip", f"PNG32:{out}"], check=True)
    return out.read_bytes()


def ico(images: list[tuple[int, bytes]]) -> bytes:
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries, data = b"", b""
    for size, png in images:
        # A width or height of 256 is written as 0.
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(png), offset)
        offset += len(png)
        data += png
    return header + entries + data


def icns(images: list[tuple[bytes, bytes]]) -> bytes:
    body = b"".join(kind + struct.pack(">I", 8 + len(png)) + png for kind, png in images)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def main() -> None:
    with tempfile.TemporaryDirectory() as temp:
        folder = pathlib.Path(temp)
        master = folder / "master.png"
        subprocess.run(["convert", "-background", "none", f"mvg:{HERE / 'icon.mvg'}", "-strip",
                        f"PNG64:{master}"], check=True)
        (HERE / "32x32.png").write_bytes(render(master, 32, folder))
        (HERE / "128x128.png").write_bytes(render(master, 128, folder))
        (HERE / "128x128@2x.png").write_bytes(render(master, 256, folder))
        (HERE / "icon.ico").write_bytes(ico([(s, render(master, s, folder)) for s in ICO_SIZES]))
        (HERE / "icon.icns").write_bytes(
            icns([(kind, render(master, s, folder)) for kind, s in ICNS_TYPES]))


if __name__ == "__main__":
    main()
