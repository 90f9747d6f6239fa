#!/usr/bin/env python3
"""Serves a release folder as the update server of a demo build, on 127.0.0.1 only.

The folder holds what the release tools wrote (mod.json and the mod archive, latest.json
and the shell package) and is served under /vantorix/, where the shell looks. Each request
is logged on standard error, so the shell's checks can be watched. Files whose names match
--slow are sent at --rate bytes a second, so a download's progress (and its cancelling) can
be watched too. Ends on SIGTERM or Ctrl+C.
"""

import argparse
import fnmatch
import functools
import http.server
import signal
import sys
import time
from pathlib import Path

TICKS_PER_SECOND = 10


class ReleaseHandler(http.server.SimpleHTTPRequestHandler):
    PREFIX = "/vantorix/"

    def __init__(self, *args, slow: str | None = None, rate: int = 0, **kwargs):
        # Set before the base class handles the request, which it does while constructed.
        self.slow, self.rate, self.throttled = slow, rate, False
        super().__init__(*args, **kwargs)

    def send_head(self):
        # Only the files under /vantorix/ exist; no folder listings.
        if not self.path.startswith(self.PREFIX) or self.path.endswith("/"):
            self.send_error(404)
            return None
        self.path = self.path[len(self.PREFIX) - 1:]
        name = self.path.split("?", 1)[0].rsplit("/", 1)[-1]
        self.throttled = self.slow is not None and fnmatch.fnmatchcase(name, self.slow)
        return super().send_head()

    def copyfile(self, source, outputfile) -> None:
        if not self.throttled:
            return super().copyfile(source, outputfile)
        chunk = max(1, self.rate // TICKS_PER_SECOND)
        try:
            while data := source.read(chunk):
                outputfile.write(data)
                outputfile.flush()
                time.sleep(len(data) / self.rate)
        except ConnectionError:
            # A cancelled download: the client closed the connection, nothing more to send.
            self.log_message("%s: the client left", self.path)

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
