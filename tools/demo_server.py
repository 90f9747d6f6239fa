#!/usr/bin/env python3
"""Serves a release folder as the update server of a demo build, on 127.0.0.1 only.

The folder holds what the release tools wrote (mod.json, the mod archive and its file index,
latest.json and the shell package) and is served under /vantorix/, where the shell looks.
Single ranges are served as any common server serves them ("Range: bytes=F-L", "bytes=F-",
"bytes=-N", with If-Range against the file's Last-Modified), so that a shell can fetch only
the mod's changed entries. Each request is logged on standard error with the bytes of the
file it sent, so the shell's checks and downloads can be watched. Files whose names match
--slow are sent at --rate bytes a second, so a download's progress (and its cancelling) can
be watched too. Ends on SIGTERM or Ctrl+C.
"""

import argparse
import fnmatch
import functools
import http.server
import os
import re
import signal
import sys
import time
from pathlib import Path

TICKS_PER_SECOND = 10
SINGLE_RANGE = re.compile(r"bytes=(\d*)-(\d*)")


class ReleaseHandler(http.server.SimpleHTTPRequestHandler):
    PREFIX = "/vantorix/"

    def __init__(self, *args, slow: str | None = None, rate: int = 0, **kwargs):
        # Set before the base class handles the request, which it does while constructed.
        self.slow, self.rate, self.throttled = slow, rate, False
        self.left = None  # bytes of the file still to send; None: all of it
        super().__init__(*args, **kwargs)

    def send_head(self):
        # Only the files under /vantorix/ exist; no folder listings.
        if not self.path.startswith(self.PREFIX) or self.path.endswith("/"):
            self.send_error(404)
            return None
        self.path = self.path[len(self.PREFIX) - 1:]
        name = self.path.split("?", 1)[0].rsplit("/", 1)[-1]
        self.throttled = self.slow is not None and fnmatch.fnmatchcase(name, self.slow)
        file = self.translate_path(self.path)
        wanted = SINGLE_RANGE.fullmatch(self.headers.get("Range", ""))
        if not os.path.isfile(file) or not wanted or wanted.group(0) == "bytes=-":
            return super().send_head()
        size = os.path.getsize(file)
        modified = self.date_time_string(int(os.stat(file).st_mtime))
        if self.headers.get("If-Range", modified) != modified:
            return super().send_head()  # another version: the whole file
        first, last = wanted.groups()
        if first == "":
            first, last = max(0, size - int(last)), size - 1
        else:
            first, last = int(first), min(size - 1, int(last) if last else size - 1)
        if first >= size or first > last:
            self.send_response(416)
            self.send_header("Content-Range", f"bytes */{size}")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return None
        source = open(file, "rb")
        source.seek(first)
        self.left = last - first + 1
        self.send_response(206)
        self.send_header("Content-Type", self.guess_type(file))
        self.send_header("Content-Range", f"bytes {first}-{last}/{size}")
        self.send_header("Content-Length", str(self.left))
        self.send_header("Last-Modified", modified)
        self.end_headers()
        return source

    def copyfile(self, source, outputfile) -> None:
        chunk = max(1, self.rate // TICKS_PER_SECOND) if self.throttled else 64 * 1024
        sent = 0
        try:
            while self.left is None or sent < self.left:
                data = source.read(chunk if self.left is None else min(chunk, self.left - sent))
                if not data:
                    break
                outputfile.write(data)
                sent += len(data)
                if self.throttled:
                    outputfile.flush()
                    time.sleep(len(data) / self.rate)
        except ConnectionError:
            # A cancelled download: the client closed the connection, nothing more to send.
            self.log_message("%s: the client left", self.path)
        self.log_message("%s: %d bytes sent", self.path, sent)

    def log_message(self, format: str, *args) -> None:
        print(f"demo server: {format % args}", file=sys.stderr, flush=True)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("folder", type=Path, help="the release folder to serve")
    parser.add_argument("--port", type=int, default=8788, help="port on 127.0.0.1 (default 8788)")
    parser.add_argument("--slow", metavar="PATTERN",
                        help="file names sent slowly, for example 'vantorix-mod-*.zip'")
    parser.add_argument("--rate", type=int, default=1024,
                        help="bytes a second for the --slow files (default 1024)")
    args = parser.parse_args()
    if args.rate < 1:
        parser.error("--rate must be at least 1")

    handler = functools.partial(ReleaseHandler, directory=str(args.folder),
                                slow=args.slow, rate=args.rate)
    try:
        server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), handler)
    except OSError as error:
        print(f"demo server: cannot listen on 127.0.0.1:{args.port}: {error.strerror}",
              file=sys.stderr)
        return 1
    # SIGTERM ends the server like Ctrl+C does: the socket is closed on the way out.
    signal.signal(signal.SIGTERM, signal.default_int_handler)
    print(f"demo server: serving {args.folder} at http://127.0.0.1:{args.port}/vantorix/",
          flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
