"""The Windows installer under Wine, each case in a fresh prefix (a copy of one made by this
run), on a virtual display of its own:

- install, start, uninstall: the silent installation puts the files, the Start-menu link and
  the Uninstall key in place; the installed shell starts and, with no WebView2 runtime under
  Wine, shows its message and ends with exit code 3; the quiet uninstall string removes the
  program, the link and the key; the settings file and the game's folder stay as they were.
  The chosen folder already holds a Vantorix folder of the player's own (public\mine.txt,
  player.dll): the installation takes "Vantorix 2" beside it, and the uninstallation leaves
  both the player's folder and the files the player put into the installation.
- an update over a running copy, started as the self-updater starts it (with a WebView2
  runtime recorded, so that it asks nothing), waits for it, replaces the files once it has
  ended and starts the new shell; a silent one against a copy that stays open gives up after
  its bound, changing nothing.
- the self-updater's Windows path, with two copies installed: a release published with
  tools/release_shell.py on a local HTTPS server is found, verified and its installer started
  by the updater test program for the copy that the Uninstall key does not name, which then
  leaves; the installer says the WebView2 runtime is missing, updates that copy, and starts
  its new shell; the other copy, its link and the key stay as they were.
- uninstalling through folder links: with public\ replaced by a link to a folder of the
  player's (C:\\Notas), or with list lines edited to pass through such a link, the player's
  files there stay. (Wine shows a Linux folder link as a reparse point, as Windows shows a
  junction.)

The installer's version resource is checked too, and that the release tools refuse a folder
that could not show the page: one without WebView2's loader, and one whose shell was built
without WebView2's SDK. A screenshot of the WebView2 message is kept beside the work folder.

Usage: installer_wine.py --installer SETUP --bin FOLDER --version VERSION --work FOLDER"""

import argparse
import base64
import functools
import http.server
import os
import re
import shutil
import ssl
import subprocess
import sys
import threading
import time
from pathlib import Path

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from desktop_session import close_windows, start_xvfb, wait_for  # noqa: E402
from wine_session import wine_environment  # noqa: E402

TOOLS = Path(__file__).resolve().parents[3] / "tools"
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\com.kelmvora.vantorix"
NO_WEB_VIEW_EXIT_CODE = 3
WEBVIEW2_CLIENT = r"HKCU\Software\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
INSTALLER_ABORTED = 2  # NSIS's exit code when the script ends the installation
SHELL_WINDOW = "^Vantorix$"
INSTALLER_WINDOW = "^Instalacion de Vantorix"


def log(message: str) -> None:
    print(f"installer: {message}", flush=True)


def windows_folder(prefix: "Prefix", folder: Path) -> str:
    """A folder inside the prefix's drive C:, as Windows names it."""
    return "C:\\" + str(folder.relative_to(prefix.drive_c)).replace("/", "\\")


def windows_path(path: Path) -> str:
    """A Linux path as Wine's Z: drive shows it."""
    return "Z:" + str(path).replace("/", "\\")


class Prefix:
    """A fresh Wine prefix, copied from the run's pristine one, and its user's folders."""

    def __init__(self, template: Path, folder: Path, display: str):
        shutil.rmtree(folder, ignore_errors=True)
        shutil.copytree(template, folder, symlinks=True)
        self.folder = folder
        self.env = wine_environment(folder, display)
        self.drive_c = folder / "drive_c"
        users = [p for p in (self.drive_c / "users").iterdir() if p.name != "Public"]
        assert len(users) == 1, users
        self.user = users[0]
        self.install_dir = self.user / "AppData" / "Local" / "Programs" / "Vantorix"
        self.shortcut = (self.user / "AppData" / "Roaming" / "Microsoft" / "Windows" /
                         "Start Menu" / "Programs" / "Vantorix.lnk")
        self.settings = self.user / "AppData" / "Roaming" / "com.kelmvora.vantorix" / "settings.json"
        self.mod_info = self.user / "Zomboid" / "mods" / "Vantorix" / "42" / "mod.info"

    def start(self, *command: str, **options) -> subprocess.Popen:
        return subprocess.Popen(["wine", *command], env=self.env, **options)

    def run(self, *command: str, timeout: float = 120) -> int:
        return subprocess.run(["wine", *command], env=self.env, timeout=timeout,
                              stdout=subprocess.DEVNULL).returncode

    def uninstall_entry(self) -> dict[str, str] | None:
        """The Uninstall key's values, or None when there is no key."""
        query = subprocess.run(["wine", "reg", "query", UNINSTALL_KEY], env=self.env,
                               capture_output=True, text=True)
        if query.returncode != 0:
            return None
        return {m[1]: m[2] for m in re.finditer(r"^ {4}(\S+) {4}REG_\w+ {4}(.*)$",
                                                query.stdout, re.M)}

    def windows(self, name: str) -> list[str]:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name],
                               env=self.env, capture_output=True, text=True)
        return found.stdout.split()

    def wait_for_window(self, name: str) -> str:
        """A visible window whose title matches. (Window numbers say nothing of the process:
        the X server hands a closed program's numbers to the next one.)"""
        return wait_for(f"a window {name}", lambda: next(iter(self.windows(name)), None),
                        timeout=120)

    def close_message(self, window: str) -> None:
        """Closes a message with its close button, through the window manager's message:
        keys would go to whichever window Wine gives the focus, and the installer's own
        window may cover the shell's (there is no window manager)."""
        close_windows([int(window)], self.env["DISPLAY"])

    def close(self) -> None:
        subprocess.run(["wineserver", "-k"], env=self.env, check=False)


def install(prefix: Prefix, installer: Path, *arguments: str) -> None:
    assert prefix.run(str(installer), "/S", *arguments) == 0, "the silent installation failed"


def assert_files(folder: Path, app: Path) -> None:
    """The installed programs and page in `folder` are those of the application folder."""
    for name in ("vantorix_app.exe", "WebView2Loader.dll", "WebView2Loader-LICENSE.txt",
                 "vtx-companion.exe", "public/panel.html"):
        assert (folder / name).read_bytes() == (app / name).read_bytes(), (folder, name)


def assert_installed(prefix: Prefix, app: Path, version: str) -> None:
    assert_files(prefix.install_dir, app)
    entry = prefix.uninstall_entry()
    assert entry is not None, "no Uninstall key"
    assert entry["DisplayVersion"] == version, entry


def uninstall(prefix: Prefix) -> None:
    """As Windows' own settings page runs the quiet uninstall string; the uninstaller goes on
    from a copy of itself in the temporary folder, and has ended when the key is gone."""
    entry = prefix.uninstall_entry()
    program, arguments = re.fullmatch(r'"([^"]+)" (.*)', entry["QuietUninstallString"]).groups()
    assert prefix.run(program, *arguments.split()) == 0
    wait_for("the uninstallation", lambda: prefix.uninstall_entry() is None, timeout=60)


def running_shells(prefix: Prefix) -> list[str]:
    """The Windows command lines of the shells that run in the prefix."""
    found = []
    for entry in Path("/proc").iterdir():
        try:
            environment = (entry / "environ").read_bytes().split(b"\0")
            command = (entry / "cmdline").read_bytes().split(b"\0")[0].decode(errors="replace")
        except OSError:
            continue
        if (f"WINEPREFIX={prefix.folder}".encode() in environment
                and command.lower().endswith("\\vantorix_app.exe")):
            found.append(command)
    return found


def start_installed_shell(prefix: Prefix) -> tuple[subprocess.Popen, str]:
    shell = prefix.start(str(prefix.install_dir / "vantorix_app.exe"),
                         stderr=subprocess.DEVNULL)
    return shell, prefix.wait_for_window(SHELL_WINDOW)


def version_strings(installer: Path) -> dict[str, str]:
    """The version resource's strings: each key and value are NUL-ended UTF-16 text with
    zeros between them up to a four-byte boundary."""
    data = installer.read_bytes()
    found = {}
    for key in ("CompanyName", "ProductName", "ProductVersion", "FileVersion"):
        start = data.find((key + "\0").encode("utf-16-le"))
        assert start >= 0, f"no {key} in the version resource"
        start += len(key + "\0") * 2
        while data[start:start + 2] == b"\0\0":
            start += 2
        end = data.find(b"\0\0", start)
        end += (end - start) % 2  # a text ends on a whole UTF-16 unit
        found[key] = data[start:end].decode("utf-16-le")
    return found


def next_app_folder(bin_folder: Path, folder: Path) -> Path:
    """The build's application folder with every shipped file changed, so that the update
    shows which files it replaced. Bytes after a program's last section are never loaded."""
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    for name in ("vantorix_app.exe", "WebView2Loader.dll", "vtx-companion.exe"):
        (folder / name).write_bytes((bin_folder / name).read_bytes() + b"\0next release")
    (folder / "WebView2Loader-LICENSE.txt").write_bytes(
        (bin_folder / "WebView2Loader-LICENSE.txt").read_bytes() + b"\n")
    shutil.copytree(bin_folder / "public", folder / "public")
    with open(folder / "public" / "panel.html", "a", encoding="utf-8") as panel:
        panel.write("<!-- next release -->\n")
    return folder


def tree(folder: Path) -> dict[str, bytes | None]:
    """Every path below the folder, with the bytes of each file (None for a folder)."""
    return {p.relative_to(folder).as_posix(): None if p.is_dir() else p.read_bytes()
            for p in folder.rglob("*")}


def newer(version: str) -> str:
    major, minor, patch = re.match(r"(\d+)\.(\d+)\.(\d+)", version).groups()
    return f"{major}.{minor}.{int(patch) + 1}"


# --- the cases ------------------------------------------------------------------------------

def install_start_uninstall(prefix: Prefix, installer: Path, app: Path, version: str) -> None:
    prefix.settings.parent.mkdir(parents=True)
    prefix.settings.write_text('{"mods_dir": null, "zomboid_dir": null, "port": 7000}')
    prefix.mod_info.parent.mkdir(parents=True)
    prefix.mod_info.write_text("modversion=1.0.0\n")

    # The player picks a folder whose Vantorix folder is their own, with a public folder and
    # a DLL in it: the installation takes a new folder beside it.
    chosen = prefix.user / "Juegos"
    players = chosen / "Vantorix"
    (players / "public").mkdir(parents=True)
    (players / "public" / "mine.txt").write_text("mio")
    (players / "player.dll").write_text("dll")
    players_files = tree(players)
    install(prefix, installer, "/D=" + windows_folder(prefix, chosen))
    prefix.install_dir = chosen / "Vantorix 2"
    assert_installed(prefix, app, version)
    assert tree(players) == players_files
    assert (prefix.install_dir / "uninstall.exe").is_file()
    link = prefix.shortcut.read_bytes()
    assert b"vantorix_app.exe" in link or "vantorix_app.exe".encode("utf-16-le") in link, link
    entry = prefix.uninstall_entry()
    folder = windows_folder(prefix, prefix.install_dir)
    assert {key: entry.get(key) for key in ("DisplayName", "Publisher", "DisplayIcon",
                                            "InstallLocation", "QuietUninstallString")} == {
        "DisplayName": "Vantorix", "Publisher": "kelmvora",
        "DisplayIcon": folder + r"\vantorix_app.exe,0", "InstallLocation": folder,
        "QuietUninstallString": f'"{folder}\\uninstall.exe" /S'}, entry
    size_kib = int(entry["EstimatedSize"], 16)
    assert size_kib >= (app / "vantorix_app.exe").stat().st_size // 1024, entry

    shell, window = start_installed_shell(prefix)
    prefix.close_message(window)
    assert shell.wait(timeout=60) == NO_WEB_VIEW_EXIT_CODE

    # Files the player puts into the installation are not the uninstaller's to remove.
    (prefix.install_dir / "public" / "notas.txt").write_text("mias")
    (prefix.install_dir / "mio.dll").write_text("dll")
    uninstall(prefix)
    wait_for("the installed files to go", lambda: tree(prefix.install_dir) == {
        "mio.dll": b"dll", "public": None, "public/notas.txt": b"mias"},
        timeout=60, seen=lambda: tree(prefix.install_dir))
    assert not prefix.shortcut.exists()
    assert prefix.settings.read_text() == '{"mods_dir": null, "zomboid_dir": null, "port": 7000}'
    assert prefix.mod_info.read_text() == "modversion=1.0.0\n"
    assert tree(players) == players_files


def update_over_running_copy(prefix: Prefix, installer: Path, app: Path, version: str,
                             next_installer: Path, next_app: Path, next_version: str) -> None:
    install(prefix, installer)
    old_shell, old_window = start_installed_shell(prefix)

    # With a WebView2 runtime recorded for the user, the update asks nothing: it runs as the
    # self-updater starts it and waits for the shell on its own.
    assert prefix.run("reg", "add", WEBVIEW2_CLIENT, "/v", "pv", "/d", "120.0.2210.91") == 0
    update = prefix.start(str(next_installer), "/UPDATE",
                          "/D=" + windows_folder(prefix, prefix.install_dir),
                          stderr=subprocess.DEVNULL)
    time.sleep(4)
    assert update.poll() is None, "the update must wait while the shell runs"
    assert_installed(prefix, app, version)

    prefix.close_message(old_window)
    assert old_shell.wait(timeout=60) == NO_WEB_VIEW_EXIT_CODE
    assert update.wait(timeout=60) == 0
    assert_installed(prefix, next_app, next_version)
    # The old shell has ended, so its window is gone: this one is the new shell's.
    new_window = prefix.wait_for_window(SHELL_WINDOW)

    # The new shell stays open: an update gives up after its bound and changes nothing.
    started = time.monotonic()
    assert prefix.run(str(installer), "/S", "/UPDATE") == INSTALLER_ABORTED
    log(f"an update against an open shell gave up after {time.monotonic() - started:.0f} s")
    assert_installed(prefix, next_app, next_version)
    prefix.close_message(new_window)


def uninstall_through_folder_links(prefix: Prefix, installer: Path) -> None:
    notes = prefix.drive_c / "Notas"

    def replace_public(folder: Path) -> None:
        shutil.rmtree(folder / "public")
        (folder / "public").symlink_to(notes, target_is_directory=True)

    def edit_list(folder: Path) -> None:
        (folder / "notas").symlink_to(notes, target_is_directory=True)
        listing = folder / "vantorix-instalacion.txt"
        lines = listing.read_bytes().decode("utf-16") + "notas\\secreto.txt\r\nnotas\\vacia\\\r\n"
        listing.write_bytes(lines.encode("utf-16"))

    for what, link in (("public replaced by a link", replace_public),
                       ("list lines through a link", edit_list)):
        # The player's folder holds a file of a listed name, a file of theirs and an empty
        # folder.
        notes.mkdir()
        (notes / "panel.html").write_text("mi panel")
        (notes / "secreto.txt").write_text("secreto")
        (notes / "vacia").mkdir()
        players = tree(notes)
        install(prefix, installer)
        link(prefix.install_dir)
        uninstall(prefix)
        assert tree(notes) == players, (what, tree(notes))
        for name in ("public", "notas"):
            if (prefix.install_dir / name).is_symlink():
                (prefix.install_dir / name).unlink()
        shutil.rmtree(prefix.install_dir)
        shutil.rmtree(notes)


def self_updater_starts_installer(prefix: Prefix, work: Path, installer: Path, bin_folder: Path,
                                  version: str, next_app: Path, next_version: str,
                                  screenshot: Path) -> None:
    # Two copies: the one that asks for the update, then one in the default folder, which the
    # Uninstall key names as the last one installed.
    install(prefix, installer, "/D=" + windows_folder(prefix, prefix.user / "Juegos"))
    asking = prefix.user / "Juegos" / "Vantorix"
    install(prefix, installer, "/D=" + windows_folder(prefix, prefix.install_dir))
    other = tree(prefix.install_dir)
    registered = prefix.uninstall_entry()
    assert registered["InstallLocation"] == windows_folder(prefix, prefix.install_dir), registered
    shortcut = prefix.shortcut.read_bytes()
    keys = work / "keys"
    keys.mkdir()
    subprocess.run(["minisign", "-G", "-W", "-p", keys / "test.pub", "-s", keys / "test.key"],
                   check=True, stdout=subprocess.DEVNULL)
    public_key = base64.b64encode((keys / "test.pub").read_bytes()).decode()

    www = work / "www"
    server, ca_file = start_https_server(www, work)
    base_url = f"https://localhost:{server.server_address[1]}"
    subprocess.run([sys.executable, "-B", TOOLS / "release_shell.py", "--secret-key",
                    keys / "test.key", "--no-linux", "--windows-app-folder", next_app,
                    "--version", next_version, "--base-url", base_url,
                    "--out", www / "vantorix"], check=True, stdout=subprocess.DEVNULL)

    # Its output goes to files: the installer it starts inherits its streams and keeps a
    # pipe open after the probe itself has ended.
    output, errors = work / "probe.out", work / "probe.err"
    with open(output, "wb") as out, open(errors, "wb") as err:
        probe = prefix.start(str(bin_folder / "self_update_probe.exe"),
                             f"{base_url}/vantorix/latest.json", public_key, version,
                             windows_path(ca_file),
                             windows_folder(prefix, asking) + "\\vantorix_app.exe",
                             stdout=out, stderr=err)
        assert probe.wait(timeout=120) == 0, errors.read_text()
    assert output.read_text() == f"{next_version} exit now\n", output.read_text()
    server.shutdown()

    message = prefix.wait_for_window(INSTALLER_WINDOW)
    time.sleep(1)  # drawn
    subprocess.run(["import", "-display", prefix.env["DISPLAY"], "-window", "root",
                    str(screenshot)], check=True)
    prefix.close_message(message)
    new_window = prefix.wait_for_window(SHELL_WINDOW)
    wait_for("the installer to close", lambda: not prefix.windows(INSTALLER_WINDOW), timeout=60)
    assert_files(asking, next_app)
    assert running_shells(prefix) == [windows_folder(prefix, asking) + "\\vantorix_app.exe"], \
        running_shells(prefix)
    assert tree(prefix.install_dir) == other
    assert prefix.uninstall_entry() == registered
    assert prefix.shortcut.read_bytes() == shortcut
    prefix.close_message(new_window)


def release_tools_refuse(app: Path, work: Path) -> None:
    """The publisher's tool and the installer's builder refuse a folder without the loader and
    a shell built without WebView2's SDK (here the companion's program in the shell's place)."""
    no_loader = work / "no-loader"
    shutil.copytree(app, no_loader)
    (no_loader / "WebView2Loader.dll").unlink()
    no_sdk = work / "no-sdk"
    shutil.copytree(app, no_sdk)
    shutil.copyfile(app / "vtx-companion.exe", no_sdk / "vantorix_app.exe")
    key = work / "never-used.key"  # the folder is refused before anything is signed
    key.touch()
    for folder, command, said in (
            (no_loader, ["release_shell.py", "--secret-key", key, "--no-linux",
                         "--windows-app-folder", no_loader, "--out", work / "refused"],
             "holds no WebView2Loader.dll beside vantorix_app.exe"),
            (no_sdk, ["windows_installer.py", "--app-folder", no_sdk, "--version", "1.0.0",
                      "--out", work / "refused.exe"],
             "was built without WebView2's SDK")):
        run = subprocess.run([sys.executable, "-B", TOOLS / command[0], *command[1:]],
                             capture_output=True, text=True)
        assert run.returncode != 0 and said in run.stderr, (folder, run.stderr)
        assert not list(work.glob("refused*/*")) and not list(work.glob("refused*.exe*"))
        log(f"refused {folder.name}: {run.stderr.strip()}")


def start_https_server(root: Path, work: Path):
    """Serves `root` over HTTPS on 127.0.0.1 with a throw-away certificate for localhost (the
    name Wine's TLS checks); answers the server and the certificate file."""
    root.mkdir()
    cert, key = work / "cert.pem", work / "key.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                    "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost",
                    "-keyout", key, "-out", cert], check=True, capture_output=True)

    class Quiet(http.server.SimpleHTTPRequestHandler):
        def log_message(self, *_):
            pass

    server = http.server.ThreadingHTTPServer(
        ("127.0.0.1", 0), functools.partial(Quiet, directory=str(root)))
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, cert


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--installer", type=Path, required=True)
    parser.add_argument("--bin", type=Path, required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--work", type=Path, required=True)
    args = parser.parse_args()

    resource = version_strings(args.installer)
    assert resource == {"CompanyName": "kelmvora", "ProductName": "Vantorix",
                        "ProductVersion": args.version, "FileVersion": args.version}, resource

    work = args.work
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    display = start_xvfb()
    started = time.monotonic()
    template = work / "template"
    env = wine_environment(template, None)
    subprocess.run(["wineboot", "--init"], env=env, check=True, capture_output=True)
    subprocess.run(["wineserver", "-w"], env=env, check=True)
    log(f"pristine prefix made in {time.monotonic() - started:.0f} s")

    next_version = newer(args.version)
    next_app = next_app_folder(args.bin, work / "next-app")
    release_tools_refuse(next_app, work)
    next_installer = work / f"Vantorix-{next_version}-setup.exe"
    subprocess.run([sys.executable, "-B", TOOLS / "windows_installer.py", "--app-folder",
                    next_app, "--version", next_version, "--out", next_installer], check=True)

    cases = {
        "install, start, uninstall": lambda prefix: install_start_uninstall(
            prefix, args.installer, args.bin, args.version),
        "update over a running copy": lambda prefix: update_over_running_copy(
            prefix, args.installer, args.bin, args.version, next_installer, next_app,
            next_version),
        "the self-updater starts the installer": lambda prefix: self_updater_starts_installer(
            prefix, work, args.installer, args.bin, args.version, next_app, next_version,
            work.parent / "installer-webview2-message.png"),
        "uninstall through folder links": lambda prefix: uninstall_through_folder_links(
            prefix, args.installer),
    }
    # A prefix takes 700 MB: each goes once its case has passed (a failed one stays to be
    # looked at, until the next run).
    for number, (name, case) in enumerate(cases.items()):
        started = time.monotonic()
        folder = work / f"prefix-{number}"
        prefix = Prefix(template, folder, display)
        try:
            case(prefix)
        finally:
            prefix.close()
        shutil.rmtree(folder)
        log(f"{name}: passed in {time.monotonic() - started:.0f} s")
    shutil.rmtree(template)


if __name__ == "__main__":
    try:
        main()
    finally:
        # The virtual display would otherwise outlive the test and hold its output open.
        subprocess.run(["pkill", "-KILL", "-P", str(os.getpid())], check=False)
