"""Writes a generated mod archive for the install benchmark: about 2,000 files and 100 MB,
three quarters binary (already compressed, like textures and sounds) and one quarter Lua
and text, all under a top-level Vantorix folder."""
import os
import random
import sys
import zipfile

target, files, total_mb = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(42)
average = total_mb * 1024 * 1024 // files
words = [b"local", b"function", b"end", b"return", b"if", b"then", b"Vantorix", b"player",
         b"zombie", b"inventory", b"=", b"(", b")", b"nil", b"true", b"false", b"\n"]

with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as archive:
    archive.writestr("Vantorix/42/mod.info", "name=Vantorix\nid=Vantorix\nmodversion=9.9.9\n")
    for i in range(files - 1):
        size = rng.randint(average // 2, average * 3 // 2)
        folder = f"Vantorix/42/media/{'lua/client' if i % 4 == 0 else 'textures'}/{i % 40:02d}"
        if i % 4 == 0:
            text = b" ".join(rng.choice(words) for _ in range(size // 6))
            archive.writestr(f"{folder}/script{i}.lua", text[:size])
        else:
            archive.writestr(f"{folder}/texture{i}.png", os.urandom(size))
