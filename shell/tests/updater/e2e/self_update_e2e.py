#!/usr/bin/python3
"""End to end: a shell at 0.3.0 finds 0.3.1 on a local update server, installs it when the
user presses "Actualizar app", restarts, and the restarted shell shows v0.3.1; the companion
of the old process has ended.

Everything runs in a network and mount namespace of its own: the update server can use the
fixed address that the demo builds carry (https://127.0.0.1:8443) without meeting anything
else on this machine, and the shell trusts the server's throw-away certificate because it is
mounted over the system's CA bundle for this run only. The window runs under Xvfb and is
driven through the accessibility tree, as a user would.
"""

import argparse
import functools
import http.server
import os
import shutil
import ssl
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

PORT = 8443
CA_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
APP_FILES = ("vantorix_app", "vtx-companion", "public")


def log(message: str) -> None:
    print(f"e2e: {message}", flush=True)


def wait_for(what: str, probe, timeout: float = 60.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = probe()
        if value:
            return value
        time.sleep(0.2)
    raise AssertionError(f"timed out waiting for {what}")


# --- outside: the namespaces -------------------------------------------------------------

def enter_namespaces(argv: list[str]) -> int:
    """Runs this script again inside new network and mount namespaces."""
    return subprocess.call(["unshare", "--net", "--mount", "--propagation", "private",
                            sys.executable, __file__, "--inside", *argv])


# --- inside: server, display, bus ------------------------------------------------------------

def serve_https(folder: Path, certificate: Path, key: Path) -> None:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(certificate, key)

    class Quiet(http.server.SimpleHTTPRequestHandler):
        def log_message(self, format, *args):
            log("server: " + format % args)

    server = http.server.ThreadingHTTPServer(
        ("127.0.0.1", PORT), functools.partial(Quiet, directory=str(folder)))
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()


def start_xvfb() -> tuple[subprocess.Popen, str]:
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1400x1000x24",
                             "-nolisten", "tcp"], pass_fds=[write], stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as pipe:
        display = pipe.readline().strip()
    if not display:
        raise AssertionError("Xvfb did not start")
    return xvfb, f":{display}"


def prepare(args, work: Path) -> dict:
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)

    certificate, key = work / "server.crt", work / "server.key"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", certificate],
                   check=True, stderr=subprocess.DEVNULL)
    subprocess.run(["mount", "--bind", certificate, CA_BUNDLE], check=True)

    # The installed shell at 0.3.0, in a folder of its own that the update may replace.
    app = work / "opt" / "vantorix"
    app.mkdir(parents=True)
    for name in APP_FILES:
        source = args.old_app / name
        (shutil.copytree if source.is_dir() else shutil.copy2)(source, app / name)

    # The publisher's side: release 0.3.1 with the tool, served from /vantorix/.
    www = work / "www"
    subprocess.run([sys.executable, "-B", args.tools / "release_shell.py", "--app-folder", args.new_app,
                    "--secret-key", args.secret_key, "--version", "0.3.1", "--notes", "e2e",
                    "--base-url", f"https://127.0.0.1:{PORT}", "--out", www / "vantorix"],
                   check=True, stdout=subprocess.DEVNULL)
    serve_https(www, certificate, key)

    home = work / "home"
    (home / "Zomboid" / "mods").mkdir(parents=True)
    env = dict(os.environ)
    env.pop("NO_AT_BRIDGE", None)
    env.update({"HOME": str(home), "XDG_CONFIG_HOME": str(home / ".config"),
                "XDG_CACHE_HOME": str(work / "cache"), "XDG_RUNTIME_DIR": str(work / "run"),
                "WEBKIT_DISABLE_COMPOSITING_MODE": "1", "GTK_A11Y": "atspi"})
    (work / "run").mkdir(mode=0o700)
    return {"app": app, "env": env}


# --- the driver, on the session bus shared with the shell ---------------------------------------

def accessible_tree(pid: int):
    import gi
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi

    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        application = desktop.get_child_at_index(i)
        if application is not None and application.get_process_id() == pid:
            return application
    return None


def walk(node, depth: int = 0):
    if node is None or depth > 60:
        return
    yield node
    for i in range(node.get_child_count()):
        yield from walk(node.get_child_at_index(i), depth + 1)


def find_button(pid: int, prefix: str):
    for node in walk(accessible_tree(pid)):
        if node.get_role_name() == "push button" and (node.get_name() or "").startswith(prefix):
            return node
    return None


def page_text(pid: int) -> str:
    texts = []
    for node in walk(accessible_tree(pid)):
        text = node.get_text_iface()
        if text is not None:
            texts.append(text.get_text(0, -1) or "")
        texts.append(node.get_name() or "")
    return "\n".join(texts)


def children_named(pid: int, name: str) -> list[int]:
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
        except OSError:
            continue
        command = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        if command == name[:15] and int(fields[1]) == pid and fields[0] != "Z":
            found.append(int(entry.name))
    return found


def alive(pid: int) -> bool:
    try:
        state = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
    except OSError:
        return False
    return state != "Z"


def drive(app: Path) -> None:
    shell = subprocess.Popen([app / "vantorix_app"], cwd=app.parent)
    try:
        log(f"shell 0.3.0 started, pid {shell.pid}")
        companion = wait_for("the companion", lambda: children_named(shell.pid, "vtx-companion"))[0]
        button = wait_for("the button Actualizar app (0.3.1)",
                          lambda: find_button(shell.pid, "Actualizar app (0.3.1)"))
        assert "v0.3.0" in page_text(shell.pid), "the old shell does not show v0.3.0"
        log(f"update offered; companion pid {companion}; pressing the button")
        button.get_action_iface().do_action(0)

        # On Linux the restart replaces the process image: the pid stays, the program is new.
        wait_for("the restarted shell to show v0.3.1", lambda: "v0.3.1" in page_text(shell.pid), 120)
        assert shell.poll() is None, "the shell exited instead of restarting"
        assert not alive(companion), "the old companion still runs"
        wait_for("a new companion", lambda: children_named(shell.pid, "vtx-companion"))
        installed = (app / "vantorix_app").read_bytes()
        assert installed == Path(os.environ["E2E_NEW_SHELL"]).read_bytes(), "not the new build"
        assert not (app.parent / ".vantorix.new").exists(), "staging folder left behind"
        log("restarted as 0.3.1; the old companion has ended")
    finally:
        shell.terminate()
        try:
            shell.wait(20)
        except subprocess.TimeoutExpired:
            shell.kill()


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--inside", action="store_true")
    parser.add_argument("--driver", type=Path)
    parser.add_argument("--old-app", type=Path)
    parser.add_argument("--new-app", type=Path)
    parser.add_argument("--secret-key", type=Path)
    parser.add_argument("--tools", type=Path)
    args, _ = parser.parse_known_args()

    if args.driver:
        drive(args.driver)
        return 0
    if not args.inside:
        return enter_namespaces(sys.argv[1:])

    with tempfile.TemporaryDirectory(prefix="vantorix-e2e-") as folder:
        work = Path(folder)
        prepared = prepare(args, work)
        xvfb, display = start_xvfb()
        try:
            env = prepared["env"] | {"DISPLAY": display,
                                     "E2E_NEW_SHELL": str(args.new_app / "vantorix_app")}
            return subprocess.call(["dbus-run-session", "--", sys.executable, __file__,
                                    "--driver", prepared["app"]], env=env)
        finally:
            xvfb.terminate()
            xvfb.wait()


if __name__ == "__main__":
    sys.exit(main())
