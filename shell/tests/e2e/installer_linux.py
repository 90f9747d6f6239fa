#!/usr/bin/python3
"""The Linux install script, instalar.sh, as a player runs it: from the published package
unpacked into a downloads folder that holds the player's own files, as an unprivileged user,
in a throw-away home with its own XDG folders (the data folder's name has a space and a $, as
the menu entry's Exec must quote them). One case a row, each in a home of its own:

- install: the program lands in the data folder with the installation marker, nothing else
  is copied, the menu entry passes desktop-file-validate and names the icons put into the
  user's hicolor theme; the entry's Exec starts the shell under Xvfb, and its window's
  class is the entry's StartupWMClass (its instance name the entry's own name).
- install over a running copy: the running shell keeps running, and the new version is in
  place, with nothing left beside it.
- a missing library: a package whose shell is linked against a library that does not exist
  installs nothing, and the message names the library.
- uninstall: the program, the entry and the icons go; the settings and the mod stay.
- as root: refused, nothing written.

Usage: installer_linux.py --bin FOLDER (the build's application folder)"""

import argparse
import configparser
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from desktop_session import close_windows, rerun_in_namespaces, start_xvfb, wait_for  # noqa: E402
from linux_player import (as_player, give_to_player, player_environment,  # noqa: E402
                          publish_linux_package, run_install_script, tree, unpack)

ID = "com.kelmvora.vantorix"
ICON_SIZES = (32, 128, 256)
MARKER = ".vantorix-instalacion"


def log(message: str) -> None:
    print(f"installer_linux: {message}", flush=True)


class Player:
    """A home of its own, with the package of `package` unpacked into its downloads folder
    beside a file of the player's."""

    def __init__(self, folder: Path, package: Path):
        self.home = folder / "casa"
        self.data = self.home / "datos de $USER"
        self.downloads = self.home / "Descargas"
        self.downloads.mkdir(parents=True)
        (self.downloads / "declaracion.pdf").write_text("%PDF mia")
        unpack(package, self.downloads)
        (self.home / "run").mkdir(mode=0o700)
        give_to_player(self.home)
        self.env = player_environment(self.home, XDG_DATA_HOME=str(self.data),
                                      XDG_RUNTIME_DIR=str(self.home / "run"),
                                      WEBKIT_DISABLE_COMPOSITING_MODE="1", NO_AT_BRIDGE="1")
        self.app = self.data / "vantorix" / "app"
        self.entry = self.data / "applications" / f"{ID}.desktop"

    def install(self, folder: Path | None = None, *arguments: str, as_root: bool = False):
        return run_install_script(folder or self.downloads, self.env, *arguments,
                                  as_root=as_root)

    def icons(self) -> list[Path]:
        return [self.data / "icons" / "hicolor" / f"{size}x{size}" / "apps" / f"{ID}.png"
                for size in ICON_SIZES]

    def start_from_menu_entry(self) -> subprocess.Popen:
        """What a desktop runs for the entry's Exec."""
        command = exec_arguments(desktop_entry(self.entry)["Exec"])
        with open(self.home.parent / "shell.log", "ab") as output:
            return subprocess.Popen(as_player(command), env=self.env, stdout=output,
                                    stderr=subprocess.STDOUT)


def desktop_entry(path: Path) -> dict[str, str]:
    parser = configparser.RawConfigParser(delimiters=("=",), interpolation=None)
    parser.optionxform = str  # keys are case-sensitive
    parser.read_string(path.read_text(encoding="utf-8"))
    return dict(parser["Desktop Entry"])


def exec_arguments(value: str) -> list[str]:
    """The arguments of an Exec value: the string's escapes undone (a doubled backslash), then
    each argument unquoted, where a backslash inside quotes stands for the next of " ` $ \\."""
    text = value.replace("\\\\", "\\")
    return [re.sub(r'\\([\"`$\\])', r"\1", quoted) if plain == "" else plain
            for quoted, plain in re.findall(r'"((?:[^"\\]|\\.)*)"|(\S+)', text)]


def package_files(player: Player) -> dict[str, bytes | None]:
    return {name: content for name, content in tree(player.downloads).items()
            if name != "declaracion.pdf"}


def shell_window(display: str, pid: int) -> int:
    def find():
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid),
                                "--name", "^Vantorix$"], env=dict(os.environ, DISPLAY=display),
                               capture_output=True, text=True)
        return next(iter(found.stdout.split()), None)
    return int(wait_for("the shell's window", find, timeout=60))


def window_class(display: str, window: int) -> list[str]:
    """WM_CLASS: the instance name and the class name."""
    found = subprocess.run(["xprop", "-display", display, "-id", str(window), "WM_CLASS"],
                           check=True, capture_output=True, text=True).stdout
    return [part.strip().strip('"') for part in found.partition("=")[2].split(",")]


def close(display: str, shell: subprocess.Popen) -> None:
    close_windows([shell_window(display, shell.pid)], display)
    assert shell.wait(timeout=30) == 0


# --- the cases ------------------------------------------------------------------------------

def install(player: Player, display: str, **_) -> None:
    result = player.install()
    assert result.returncode == 0, result.stderr
    assert tree(player.app) == package_files(player) | {MARKER: (player.app / MARKER).read_bytes()}
    assert (player.downloads / "declaracion.pdf").read_text() == "%PDF mia"
    assert not (player.downloads / MARKER).exists()
    validation = subprocess.run(["desktop-file-validate", player.entry], capture_output=True,
                                text=True)
    assert validation.returncode == 0 and not validation.stdout.strip(), validation.stdout
    entry = desktop_entry(player.entry)
    assert entry["Icon"] == ID and entry["Categories"] == "Game;", entry
    for icon in player.icons():
        assert icon.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n", icon

    shell = player.start_from_menu_entry()
    try:
        classes = window_class(display, shell_window(display, shell.pid))
        assert os.readlink(f"/proc/{shell.pid}/exe") == str(player.app / "vantorix_app")
        # The class is the entry's StartupWMClass; the instance name (and the application id
        # on Wayland) the entry's own name.
        assert classes == [ID, entry["StartupWMClass"]], (entry, classes)
        close(display, shell)
    finally:
        shell.kill()


def install_over_running_copy(player: Player, display: str, next_package: Path, **_) -> None:
    assert player.install().returncode == 0
    shell = player.start_from_menu_entry()
    try:
        shell_window(display, shell.pid)
        next_folder = player.home / "Descargas-0.3.1"
        unpack(next_package, next_folder)
        result = player.install(next_folder)
        assert result.returncode == 0, result.stderr
        assert (player.app / "public" / "panel.html").read_bytes() == \
            (next_folder / "public" / "panel.html").read_bytes()
        assert sorted(p.name for p in player.app.parent.iterdir()) == ["app"]
        # The running shell keeps its program, set aside and removed under it.
        assert shell.poll() is None, "the running shell ended"
        assert os.readlink(f"/proc/{shell.pid}/exe").endswith(" (deleted)")
        close(display, shell)
    finally:
        shell.kill()


def missing_library(player: Player, display: str, work: Path, **_) -> None:
    broken = player.home / "Descargas-rota"
    shutil.copytree(player.downloads, broken, symlinks=True)
    # Two libraries that no system has: one of no known package, and one under the name of a
    # wxWidgets library whose Debian package the script knows.
    build = work / "missing-libraries"
    build.mkdir()
    (build / "main.c").write_text("int first(void);\nint second(void);\n"
                                  "int main(void) { return first() + second(); }\n")
    libraries = []
    for function, soname in (("first", "libvtx-missing.so.1"),
                             ("second", "libwx_gtk3u_webview-3.2.so.99")):
        (build / f"{function}.c").write_text(f"int {function}(void) {{ return 0; }}\n")
        subprocess.run(["cc", "-shared", "-fPIC", f"-Wl,-soname,{soname}", "-o", build / soname,
                        build / f"{function}.c"], check=True)
        libraries.append(build / soname)
    subprocess.run(["cc", "-o", broken / "vantorix_app", build / "main.c", *libraries],
                   check=True)
    give_to_player(broken)

    result = player.install(broken)
    assert result.returncode != 0
    for soname in ("libvtx-missing.so.1", "libwx_gtk3u_webview-3.2.so.99"):
        assert f"\n  {soname}\n" in result.stderr, result.stderr
    if "ID=debian" in Path("/etc/os-release").read_text():
        assert "\n  sudo apt install libwxgtk-webview3.2-1\n" in result.stderr, result.stderr
    assert tree(player.data) == {}, tree(player.data)


def uninstall(player: Player, display: str, **_) -> None:
    settings = player.home / ".config" / ID / "settings.json"
    mod_info = player.home / "Zomboid" / "mods" / "Vantorix" / "42" / "mod.info"
    for path, text in ((settings, '{"mods_dir": null, "zomboid_dir": null, "port": null}'),
                       (mod_info, "modversion=1.0.0\n")):
        path.parent.mkdir(parents=True)
        path.write_text(text)
    give_to_player(player.home)
    assert player.install().returncode == 0

    # From the installed copy, as the message after the installation says.
    result = player.install(player.app, "--desinstalar")
    assert result.returncode == 0, result.stderr
    assert not player.app.exists() and not player.app.parent.exists()
    assert not player.entry.exists()
    assert not any(icon.exists() for icon in player.icons())
    assert settings.read_text() == '{"mods_dir": null, "zomboid_dir": null, "port": null}'
    assert mod_info.read_text() == "modversion=1.0.0\n"


def as_root(player: Player, display: str, **_) -> None:
    result = player.install(as_root=True)
    assert result.returncode != 0
    assert "no lo ejecutes como root" in result.stderr, result.stderr
    assert tree(player.data) == {}


CASES = {
    "install": install,
    "install over a running copy": install_over_running_copy,
    "a missing library": missing_library,
    "uninstall": uninstall,
    "as root": as_root,
}


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", type=Path, required=True, help="the build's application folder")
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    # The player's shells meet no other test's shell of the same user.
    if not args.inside:
        return rerun_in_namespaces(__file__, sys.argv[1:])

    with tempfile.TemporaryDirectory(prefix="vantorix-install-") as folder:
        work = Path(folder)
        work.chmod(0o755)  # the player passes through to their home
        keys = work / "keys"
        keys.mkdir()
        subprocess.run(["minisign", "-G", "-W", "-p", keys / "test.pub", "-s", keys / "test.key"],
                       check=True, stdout=subprocess.DEVNULL)
        package = publish_linux_package(args.bin, "0.3.0", keys / "test.key", work / "release")
        next_app = work / "next-app"
        shutil.copytree(args.bin, next_app, symlinks=True)
        with open(next_app / "public" / "panel.html", "a", encoding="utf-8") as panel:
            panel.write("<!-- 0.3.1 -->\n")
        next_package = publish_linux_package(next_app, "0.3.1", keys / "test.key",
                                             work / "release")
        display = start_xvfb()
        os.environ["DISPLAY"] = display
        try:
            for number, (name, case) in enumerate(CASES.items()):
                started = time.monotonic()
                case_folder = work / f"case-{number}"
                case_folder.mkdir(mode=0o755)
                try:
                    case(Player(case_folder, package), display=display, work=case_folder,
                         next_package=next_package)
                except BaseException:
                    if (shell_log := case_folder / "shell.log").exists():
                        log(f"{name}: the shell's output:\n{shell_log.read_text(errors='replace')}")
                    raise
                log(f"{name}: passed in {time.monotonic() - started:.1f} s")
        finally:
            # The virtual display (each case ends the shells it started).
            subprocess.run(["pkill", "-KILL", "-P", str(os.getpid())], check=False)
    return 0


if __name__ == "__main__":
    sys.exit(main())
