#!/usr/bin/env python3
"""Serves a release folder as the update server of a demo build, on 127.0.0.1 only.

The folder holds what the release tools wrote (mod.json and the mod archive, latest.json
and the shell package) and is served under /vantorix/, where the shell looks. Each request
is logged on standard error, so the shell's checks can be watched. Ends on SIGTERM or
Ctrl+C.
"""

import argparse
import functools
import http.server
import signal
import sys
from pathlib import Path


class ReleaseHandler(http.server.SimpleHTTPRequestHandler):
    PREFIX = "/vantorix/"

    def send_head(self):
        # Only the files under /vantorix/ exist; no folder listings.
        if not self.path.startswith(self.PREFIX) or self.path.endswith("/"):
            self.send_error(404)
            return None
        self.path = self.path[len(self.PREFIX) - 1:]
        return super().send_head()

    def log_message(self, format: str, *args) -> None:
        print(f"demo server: {format % args}", file=sys.stderr, flush=True)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("folder", type=Path, help="the release folder to serve")
    parser.add_argument("--port", type=int, default=8788, help="port on 127.0.0.1 (default 8788)")
    args = parser.parse_args()

    handler = functools.partial(ReleaseHandler, directory=str(args.folder))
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
