"""The Windows shell's side of WebView2's contract, under Wine, against a stand-in runtime.

No WebView2 runtime can run here, so the real vantorix_app.exe runs from a copy of the
build's application folder whose WebView2Loader.dll is the stand-in of
shell/tests/webshell/webview2_stand_in: it implements, from the SDK's interfaces, what wx's
Edge web view and the shell's glue call, records each call, and raises the events that Edge
would raise for the page when this test asks. One table of cases: the page's requests, its
messages, its navigations and its new windows, and what the shell answered. This shows that
our side keeps WebView2's contract; it does not show that Edge behaves so.

A new window's http address goes to the user's browser: Wine hands it to xdg-open, here a
script of the test's own that writes down the address. At the end the window is closed as a
window manager would close it: the shell ends with exit code 0 and its companion with it.

Usage: web_view_stand_in_wine.py --bin FOLDER --stand-in DLL --page-dist FOLDER
         --prefix WINEPREFIX --work FOLDER --update-origin URL
"""

import argparse
import base64
import json
import os
import shutil
import socket
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from desktop_session import close_windows, start_xvfb, wait_for  # noqa: E402
from wine_session import boot_prefix, wine_environment, wine_processes  # noqa: E402

PAGE = "https://app.localhost"
# The companion's panel, framed by the page: another origin.
PANEL = "http://127.0.0.1:41234"
SHELL_VERSION_CALL = "app.version"
TIMEOUT = 120.0


class StandIn:
    """The stand-in's connection: its records, and the events it raises when asked."""

    def __init__(self, connection: socket.socket):
        self.connection = connection
        self.connection.settimeout(TIMEOUT)
        self.lines = connection.makefile("r", encoding="utf-8")
        self.records: list[dict] = []

    def _next(self) -> dict:
        line = self.lines.readline()
        if not line:
            raise AssertionError("the stand-in closed its connection")
        return json.loads(line)

    def wait_for(self, what: str, matches) -> dict:
        """The first record, already seen or still to come, for which `matches` holds."""
        for record in self.records:
            if matches(record):
                return record
        while True:
            record = self._next()
            self.records.append(record)
            if matches(record):
                return record

    def raise_event(self, event: str, **fields) -> tuple[dict, list[dict]]:
        """The stand-in's answer, and the records made while the event was handled."""
        self.connection.sendall((json.dumps({"raise": event, **fields}) + "\n").encode())
        made = []
        while "done" not in (line := self._next()):
            made.append(line)
        self.records += made
        assert "error" not in line, line
        return line, made


def scripts(records: list[dict]) -> list[dict]:
    """The messages that the shell handed to the page through ExecuteScript."""
    prefix, suffix = "window.__vantorix_receive(", ");"
    found = []
    for record in records:
        script = record.get("script", "")
        if record.get("call") == "WebView.ExecuteScript" and script.startswith(prefix):
            found.append(json.loads(script[len(prefix):-len(suffix)]))
    return found


def headers_of(response: dict) -> dict[str, str]:
    lines = response["headers"].split("\r\n")
    return dict(line.split(": ", 1) for line in lines if line)


class Cases:
    """The table: each case, what was expected, what was seen."""

    def __init__(self):
        self.rows: list[tuple[str, str, str, bool]] = []

    def check(self, case: str, expected: str, seen: str, ok: bool) -> None:
        self.rows.append((case, expected, seen, ok))

    def print(self) -> None:
        case_width, expected_width = (max(len(row[i]) for row in self.rows) for i in (0, 1))
        for case, expected, seen, ok in self.rows:
            print(f"{'ok  ' if ok else 'FAIL'} {case:<{case_width}} | "
                  f"{expected:<{expected_width}} | {seen}")

    def failed(self) -> list[str]:
        return [row[0] for row in self.rows if not row[3]]


def resource_cases(stand_in: StandIn, cases: Cases, dist: Path, policy: str) -> None:
    index = (dist / "index.html").read_bytes()
    assets = sorted((dist / "assets").iterdir())
    script = next(p for p in assets if p.suffix == ".js")
    style = next(p for p in assets if p.suffix == ".css")
    served = [
        ("page file", "/index.html", 200, "text/html; charset=utf-8", index),
        ("page root", "/", 200, "text/html; charset=utf-8", index),
        ("page script", f"/assets/{script.name}", 200, "text/javascript; charset=utf-8",
         script.read_bytes()),
        ("page style", f"/assets/{style.name}?v=1", 200, "text/css; charset=utf-8",
         style.read_bytes()),
        ("missing file", "/assets/missing.js", 404, "text/plain; charset=utf-8", b"not found"),
    ]
    for case, path, status, mime, body in served:
        answer, _ = stand_in.raise_event("WebResourceRequested", uri=PAGE + path)
        response = answer["response"]
        if response is None:
            cases.check(f"request {case}", f"{status} {mime}", "no response", False)
            continue
        headers = headers_of(response)
        same_policy = headers.get("Content-Security-Policy") == policy
        seen_body = base64.b64decode(response["body"])
        ok = (response["status"] == status and headers.get("Content-Type") == mime and
              same_policy and headers.get("X-Content-Type-Options") == "nosniff" and
              seen_body == body)
        seen = (f"{response['status']} {headers.get('Content-Type')}, "
                f"policy {'as built' if same_policy else 'DIFFERENT'}, "
                f"{headers.get('X-Content-Type-Options')}, "
                f"{len(seen_body)} bytes{'' if seen_body == body else ' DIFFERENT'}")
        what = "the file" if status == 200 else "its text"
        cases.check(f"request {case} ({path})", f"{status} {mime}, policy, nosniff, {what}",
                    seen, ok)

    for case, uri in (("another site", "https://example.com/index.html"),
                      ("a look-alike host", "https://app.localhost.example.com/index.html"),
                      ("plain http", "http://app.localhost/index.html")):
        answer, _ = stand_in.raise_event("WebResourceRequested", uri=uri)
        seen = (f"{answer['handlers']} handlers, "
                f"{'no response' if answer['response'] is None else answer['response']['status']}")
        cases.check(f"request {case} ({uri})", "left to the network: no response", seen,
                    answer["response"] is None)


def message_cases(stand_in: StandIn, cases: Cases) -> None:
    def post(source: str, call: dict) -> list[dict]:
        """The records made while the message was handled."""
        return stand_in.raise_event("WebMessageReceived", source=source,
                                    message=json.dumps(call))[1]

    made = post(f"{PAGE}/index.html", {"id": 0, "cmd": "__hello", "token": ""})
    tokens = [m["token"] for m in scripts(made) if m.get("kind") == "token"]
    cases.check("message from the page: hello", "the token through ExecuteScript",
                f"{len(tokens)} token scripts", len(tokens) == 1)
    token = tokens[0] if tokens else ""

    call = {"id": 1, "cmd": SHELL_VERSION_CALL, "token": token}
    made = post(f"{PAGE}/index.html", call)
    answers = scripts(made)
    cases.check(f"message from the page: {SHELL_VERSION_CALL}",
                "answered through ExecuteScript", json.dumps(answers),
                [(a.get("kind"), a.get("id")) for a in answers] == [("resolve", 1)])

    # The panel's frame with the page's own token: dropped before the bridge, so the next
    # answer that the page gets is that of the page's own next call.
    dropped = post(f"{PANEL}/panel.html", dict(call, id=2))
    after = post(f"{PAGE}/index.html", dict(call, id=3))
    answered = [a.get("id") for a in scripts(dropped + after)]
    cases.check("message from the panel's origin, with the token", "dropped: no answer",
                f"answers to calls {answered}", answered == [3])


def navigation_cases(stand_in: StandIn, cases: Cases) -> None:
    for uri, cancelled in (("https://example.com/", True),
                           ("https://app.localhost.example.com/index.html", True),
                           ("http://app.localhost/index.html", True),
                           (f"{PAGE}/index.html", False)):
        answer, _ = stand_in.raise_event("NavigationStarting", uri=uri)
        expected = "cancelled" if cancelled else "goes on (the page's own origin)"
        seen = "cancelled" if answer["cancelled"] else "went on"
        cases.check(f"top-level navigation to {uri}", expected, seen,
                    answer["cancelled"] == cancelled)


def new_window_cases(stand_in: StandIn, cases: Cases, browser_log: Path) -> None:
    # The file address first: had it gone to the browser, it would be there before the web
    # address, which the test waits for.
    for uri in ("file:///C:/windows/win.ini", "https://example.com/ayuda"):
        answer, _ = stand_in.raise_event("NewWindowRequested", uri=uri)
        seen = f"handled {answer['handled']}, a web view given {answer['newWindow']}"
        cases.check(f"new window for {uri}", "handled, no window of the web view's", seen,
                    answer["handled"] and not answer["newWindow"] and not answer["opens"])
    opened = wait_for("the browser", lambda: browser_log.exists() and browser_log.read_text(),
                      timeout=60, seen=lambda: "nothing").split()
    cases.check("addresses given to the browser", "only the https one", str(opened),
                opened == ["https://example.com/ayuda"])


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", type=Path, required=True)
    parser.add_argument("--stand-in", type=Path, required=True)
    parser.add_argument("--page-dist", type=Path, required=True)
    parser.add_argument("--prefix", type=Path, required=True)
    parser.add_argument("--work", type=Path, required=True)
    parser.add_argument("--update-origin", required=True)
    args = parser.parse_args()

    # The build's application folder, with the stand-in as its loader.
    shutil.rmtree(args.work, ignore_errors=True)
    app = args.work / "app"
    app.mkdir(parents=True)
    for name in ("vantorix_app.exe", "vtx-companion.exe"):
        shutil.copy2(args.bin / name, app / name)
    shutil.copytree(args.bin / "public", app / "public")
    shutil.copy2(args.stand_in, app / "WebView2Loader.dll")

    # Wine opens a web address with xdg-open: this one writes it down.
    fake_bin = args.work / "fake-bin"
    fake_bin.mkdir()
    browser_log = args.work / "browser.txt"
    (fake_bin / "xdg-open").write_text(f'#!/bin/sh\necho "$1" >> "{browser_log}"\n')
    (fake_bin / "xdg-open").chmod(0o755)

    listener = socket.create_server(("127.0.0.1", 0))
    listener.settimeout(TIMEOUT)
    env = wine_environment(args.prefix, start_xvfb(), PATH=f"{fake_bin}:{os.environ['PATH']}",
                           VTX_WEBVIEW2_STAND_IN_PORT=str(listener.getsockname()[1]))
    boot_prefix(env)

    stderr_file = args.work / "shell-stderr.txt"
    with open(stderr_file, "w") as stderr:
        shell = subprocess.Popen(["wine", str(app / "vantorix_app.exe")], env=env, stderr=stderr)
    connection, _ = listener.accept()
    stand_in = StandIn(connection)
    page = f"{PAGE}/index.html"
    stand_in.wait_for("the page's first navigation", lambda r: r.get("event") ==
                      "NavigationCompleted" and r.get("uri") == page and r.get("success"))
    started = {r["call"] for r in stand_in.records if "call" in r}
    print("calls while the page opened:", ", ".join(sorted(started)))
    assert "Settings.put_IsWebMessageEnabled" in started, started

    policy = ("default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
              f"connect-src 'self' http://127.0.0.1:* {args.update_origin}; "
              "frame-src http://127.0.0.1:* http://localhost:*")
    cases = Cases()
    resource_cases(stand_in, cases, args.page_dist, policy)
    message_cases(stand_in, cases)
    navigation_cases(stand_in, cases)
    new_window_cases(stand_in, cases, browser_log)
    unimplemented = [r for r in stand_in.records if "unimplemented" in r]
    cases.check("calls the stand-in does not implement", "none", str(unimplemented),
                not unimplemented)
    cases.print()

    # The player closes the window.
    window = wait_for("the shell's window", lambda: subprocess.run(
        ["xdotool", "search", "--onlyvisible", "--name", "^Vantorix$"], env=env,
        capture_output=True, text=True).stdout.split(), timeout=60)[0]
    close_windows([int(window)], env["DISPLAY"])
    code = shell.wait(timeout=60)
    assert code == 0, f"exit code {code}; standard error: {stderr_file.read_text()}"
    wait_for("no companion left", lambda: not wine_processes("vtx-companion.exe"), timeout=10)
    failed = cases.failed()
    assert not failed, f"failed: {failed}"
    print(f"{len(cases.rows)} cases as expected; the window closed with exit code 0")


if __name__ == "__main__":
    try:
        main()
    finally:
        # The virtual display would otherwise outlive the test and hold its output open.
        subprocess.run(["pkill", "-KILL", "-P", str(os.getpid())], check=False)
