#!/usr/bin/python3
"""The Linux install script, instalar.sh, as a player runs it: from the published package
unpacked into a downloads folder that holds the player's own files, as an unprivileged user,
in a throw-away home with its own XDG folders (the data folder's name has a space and a $, as
the menu entry's Exec must quote them). The menu entry is started by GLib's own launcher, as
a desktop starts it. One case a row, each in a home of its own:

- install: the program lands in the data folder with the installation marker, nothing else
  is copied, the menu entry passes desktop-file-validate and names the icons put into the
  user's hicolor theme; GLib starts the entry's program under Xvfb, and its window's class is
  the entry's StartupWMClass (its instance name the entry's own name). The same with a % in
  the data folder's name, which GLib refuses as part of a program's path.
- install over a running copy: the running shell keeps running, and the new version is in
  place, with nothing left beside it.
- two installations at once, and an installation while the shell updates itself (the
  self-updater's installation run by a probe): each goes through, one after the other, and
  leaves one whole version with its marker, and a menu entry whose program GLib finds.
- a copied installation: after `cp -a app/. ~/Juegos/`, an update started from Juegos is
  refused as for any uninstalled copy, and the player's save stays.
- missing libraries: a package whose shell needs a library that no system has and one that
  this system lacks installs nothing; the message names both and, by /etc/os-release, the
  line that installs the known one on Debian or Ubuntu, Fedora or Arch Linux (none elsewhere).
- uninstall: the program, the entry and the icons go; the settings and the mod stay.
- as root: refused, nothing written.

Usage: installer_linux.py --bin FOLDER --update-probe PROGRAM (the build's application folder
and its self_update_install_probe)"""

import argparse
import configparser
import os
import shutil
import signal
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
# What GLib does for a desktop that starts the entry: it refuses an entry whose program it
# cannot find; otherwise it starts the program with the entry's arguments (its standard
# streams on this one's standard error), prints its process id and ends with its exit code.
# The bus address only keeps GLib from looking for a session bus; the program gets none.
GLIB_LAUNCH = """
import os, sys
os.environ["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent"
import gi
gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib
try:
    entry = Gio.DesktopAppInfo.new_from_filename(sys.argv[1])
except TypeError:  # no entry made
    entry = None
if entry is None:
    sys.exit("GLib refuses the menu entry")
if len(sys.argv) > 2:  # only load it
    sys.exit(0)
context = Gio.AppLaunchContext()
context.unsetenv("DBUS_SESSION_BUS_ADDRESS")
output = os.dup(2)
started = []
entry.launch_uris_as_manager_with_fds(
    [], context, GLib.SpawnFlags.SEARCH_PATH | GLib.SpawnFlags.DO_NOT_REAP_CHILD, None, None,
    lambda _entry, pid, *_: started.append(pid), None, -1, output, output)
print(started[0], flush=True)
sys.exit(os.waitstatus_to_exitcode(os.waitpid(started[0], 0)[1]))
"""


def log(message: str) -> None:
    print(f"installer_linux: {message}", flush=True)


class Player:
    """A home of its own, with the package of `package` unpacked into its downloads folder
    beside a file of the player's."""

    def __init__(self, folder: Path, package: Path, data_name: str):
        self.home = folder / "casa"
        self.data = self.home / data_name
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

    def start_install(self, folder: Path) -> subprocess.Popen:
        return subprocess.Popen(as_player([folder / "instalar.sh"]), env=self.env, cwd=folder,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def start_update(self, probe: Path, package: Path, shell: Path) -> subprocess.Popen:
        """The self-updater's installation of `package` over the copy of `shell`, run by the
        player's copy of the probe program."""
        own_probe = self.home / probe.name
        if not own_probe.exists():
            shutil.copy(probe, own_probe)
            give_to_player(own_probe)
        return subprocess.Popen(as_player([own_probe, package, shell, "0.3.1"]), env=self.env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def icons(self) -> list[Path]:
        return [self.data / "icons" / "hicolor" / f"{size}x{size}" / "apps" / f"{ID}.png"
                for size in ICON_SIZES]

    def start_from_menu_entry(self) -> tuple[subprocess.Popen, int]:
        """The entry started by GLib, as a desktop starts it: the launcher, which ends with
        the program's exit code, and the program's process id."""
        with open(self.home.parent / "shell.log", "ab") as output:
            launcher = subprocess.Popen(as_player([sys.executable, "-c", GLIB_LAUNCH, self.entry]),
                                        env=self.env, stdout=subprocess.PIPE, stderr=output)
        started = launcher.stdout.readline()
        assert started, f"GLib did not start the entry (exit code {launcher.wait()})"
        return launcher, int(started)

    def entry_loads(self) -> bool:
        """Whether GLib accepts the entry: among others, that its program exists."""
        return subprocess.run(as_player([sys.executable, "-c", GLIB_LAUNCH, self.entry, "load"]),
                              env=self.env).returncode == 0


def desktop_entry(path: Path) -> dict[str, str]:
    parser = configparser.RawConfigParser(delimiters=("=",), interpolation=None)
    parser.optionxform = str  # keys are case-sensitive
    parser.read_string(path.read_text(encoding="utf-8"))
    return dict(parser["Desktop Entry"])


def package_files(folder: Path) -> dict[str, bytes | None]:
    """The package unpacked into `folder`, without the player's file beside it."""
    return {name: content for name, content in tree(folder).items()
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


def close(display: str, launcher: subprocess.Popen, pid: int) -> None:
    close_windows([shell_window(display, pid)], display)
    assert launcher.wait(timeout=30) == 0


def kill(pid: int) -> None:
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def installed_marker(app: Path) -> bytes:
    """The marker that names `app` itself, as instalar.sh and the self-updater write it."""
    return (b"Carpeta instalada por instalar.sh; las actualizaciones de Vantorix la reemplazan "
            b"entera.\ncarpeta=" + bytes(app.resolve()) + b"\ninodo=" +
            str(app.stat().st_ino).encode() + b"\n")


def assert_one_whole_version(player: Player, packages: list[Path]) -> None:
    """The installation holds exactly one of the unpacked packages, with its marker; beside it
    only the lock; and GLib finds the menu entry's program."""
    found = tree(player.app)
    assert found.pop(MARKER, None) == installed_marker(player.app), tree(player.app).get(MARKER)
    assert any(found == package_files(folder) for folder in packages), sorted(found)
    assert sorted(p.name for p in player.app.parent.iterdir()) == [".app.lock", "app"]
    assert player.entry_loads(), player.entry.read_text()


# --- the cases ------------------------------------------------------------------------------

def install(player: Player, display: str, **_) -> None:
    result = player.install()
    assert result.returncode == 0, result.stderr
    assert tree(player.app) == package_files(player.downloads) | {MARKER: installed_marker(player.app)}
    assert (player.downloads / "declaracion.pdf").read_text() == "%PDF mia"
    assert not (player.downloads / MARKER).exists()
    validation = subprocess.run(["desktop-file-validate", player.entry], capture_output=True,
                                text=True)
    assert validation.returncode == 0 and not validation.stdout.strip(), validation.stdout
    entry = desktop_entry(player.entry)
    assert entry["Icon"] == ID and entry["Categories"] == "Game;", entry
    for icon in player.icons():
        assert icon.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n", icon

    launcher, shell = player.start_from_menu_entry()
    try:
        classes = window_class(display, shell_window(display, shell))
        assert os.readlink(f"/proc/{shell}/exe") == str(player.app / "vantorix_app")
        # The class is the entry's StartupWMClass; the instance name (and the application id
        # on Wayland) the entry's own name.
        assert classes == [ID, entry["StartupWMClass"]], (entry, classes)
        close(display, launcher, shell)
    finally:
        kill(shell)


def install_over_running_copy(player: Player, display: str, next_package: Path, **_) -> None:
    assert player.install().returncode == 0
    launcher, shell = player.start_from_menu_entry()
    try:
        shell_window(display, shell)
        next_folder = player.home / "Descargas-0.3.1"
        unpack(next_package, next_folder)
        result = player.install(next_folder)
        assert result.returncode == 0, result.stderr
        assert (player.app / "public" / "panel.html").read_bytes() == \
            (next_folder / "public" / "panel.html").read_bytes()
        assert sorted(p.name for p in player.app.parent.iterdir()) == [".app.lock", "app"]
        # The running shell keeps its program, set aside and removed under it.
        assert launcher.poll() is None, "the running shell ended"
        assert os.readlink(f"/proc/{shell}/exe").endswith(" (deleted)")
        close(display, launcher, shell)
    finally:
        kill(shell)


def at_once(player: Player, next_package: Path, update_probe: Path, **_) -> None:
    """Two installations of one folder at once, in rounds: two runs of instalar.sh (of two
    versions), and instalar.sh while the shell updates itself. Both of each pair go through,
    the one waiting for the other, and one whole version stays."""
    assert player.install().returncode == 0
    next_folder = player.home / "Descargas-0.3.1"
    unpack(next_package, next_folder)
    both = [player.downloads, next_folder]
    pairs = {
        "two runs of instalar.sh": lambda: [
            player.start_install(player.downloads), player.start_install(next_folder)],
        "instalar.sh during a self-update": lambda: [
            player.start_update(update_probe, next_package, player.app / "vantorix_app"),
            player.start_install(player.downloads)],
    }
    for what, start in pairs.items():
        waited = 0
        for round_number in range(ROUNDS_AT_ONCE):
            runs = start()
            for run in runs:
                output, errors = run.communicate(timeout=120)
                assert run.returncode == 0, (what, round_number, output, errors)
                waited += "esperando a que termine" in output
            try:
                assert_one_whole_version(player, both)
            except AssertionError as error:
                raise AssertionError(f"{what}, round {round_number + 1}: {error}") from None
        log(f"{what}: instalar.sh waited for the other in {waited} of {ROUNDS_AT_ONCE} rounds")


def copied_installation(player: Player, next_package: Path, update_probe: Path, **_) -> None:
    """cp -a app/. ~/Juegos/ carries the marker along: an update from there is refused as for
    any copy that is not installed, and the player's files stay."""
    assert player.install().returncode == 0
    games = player.home / "Juegos"
    games.mkdir()
    (games / "partida.sav").write_text("mi partida")
    give_to_player(games)
    subprocess.run(as_player(["cp", "-a", f"{player.app}/.", f"{games}/"]), check=True)
    before, installed = tree(games), tree(player.data)

    update = player.start_update(update_probe, next_package, games / "vantorix_app")
    _, errors = update.communicate(timeout=120)
    assert update.returncode == 1, errors
    assert errors == (f"esta copia de Vantorix no esta instalada ({games}): instalala primero "
                      "con instalar.sh, que esta en la misma carpeta, y abre Vantorix desde el "
                      "menu de aplicaciones\n"), errors
    assert tree(games) == before
    assert tree(player.data) == installed


# What instalar.sh says when the programs lack libraries, by the system that /etc/os-release
# names: the install line of that system for the library of its list, none elsewhere.
SYSTEMS = (
    ("ID=debian\n", "En Debian o Ubuntu se instalan con:\n  sudo apt install libxkbcommon0\n"),
    ('ID=linuxmint\nID_LIKE="ubuntu debian"\n',
     "En Debian o Ubuntu se instalan con:\n  sudo apt install libxkbcommon0\n"),
    ('ID=fedora\n', "En Fedora se instalan con:\n  sudo dnf install libxkbcommon\n"),
    ('ID="manjaro"\nID_LIKE=arch\n',
     "En Arch Linux se instalan con:\n  sudo pacman -S --needed libxkbcommon\n"),
    ("ID=gentoo\n", None),
)


def missing_library(player: Player, display: str, work: Path, **_) -> None:
    """A package whose shell needs a library that no system has and one of instalar.sh's list
    that this system lacks: it is removed from the library folder, and another os-release
    put in place, in a mount namespace of the script's own."""
    broken = player.home / "Descargas-rota"
    shutil.copytree(player.downloads, broken, symlinks=True)
    build = work / "missing-libraries"
    build.mkdir()
    (build / "main.c").write_text("int first(void);\nint second(void);\n"
                                  "int main(void) { return first() + second(); }\n")
    libraries = []
    for function, soname in (("first", "libvtx-missing.so.1"), ("second", "libxkbcommon.so.0")):
        (build / f"{function}.c").write_text(f"int {function}(void) {{ return 0; }}\n")
        subprocess.run(["cc", "-shared", "-fPIC", f"-Wl,-soname,{soname}", "-o", build / soname,
                        build / f"{function}.c"], check=True)
        libraries.append(build / soname)
    subprocess.run(["cc", "-o", broken / "vantorix_app", build / "main.c", *libraries],
                   check=True)
    give_to_player(broken)

    hide = """
        mount -t overlay overlay -o "lowerdir=$1,upperdir=$2/upper,workdir=$2/work" "$1"
        rm -f "$1"/libxkbcommon.so.0*
        mount --bind "$2/os-release" /etc/os-release
        shift 2
        exec "$@"
    """
    for os_release, expected in SYSTEMS:
        view = work / "view"
        shutil.rmtree(view, ignore_errors=True)
        (view / "upper").mkdir(parents=True)
        (view / "work").mkdir()
        (view / "os-release").write_text(os_release)
        result = subprocess.run(
            ["unshare", "--mount", "sh", "-c", hide, "sh", "/usr/lib/x86_64-linux-gnu", view,
             *as_player([str(broken / "instalar.sh")])],
            env=player.env, cwd=broken, capture_output=True, text=True, timeout=120)
        assert result.returncode != 0, (os_release, result.stdout)
        for soname in ("libvtx-missing.so.1", "libxkbcommon.so.0"):
            assert f"\n  {soname}\n" in result.stderr, (os_release, result.stderr)
        lines = [line for line in result.stderr.splitlines(keepends=True)
                 if line.startswith("En ") or line.startswith("  sudo")]
        assert "".join(lines) == (expected or ""), (os_release, result.stderr)
        assert tree(player.data) == {}, tree(player.data)


def uninstall(player: Player, **_) -> None:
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


def as_root(player: Player, **_) -> None:
    result = player.install(as_root=True)
    assert result.returncode != 0
    assert "no lo ejecutes como root" in result.stderr, result.stderr
    assert tree(player.data) == {}


# How many times each pair of installations runs at once: each round may or may not overlap.
ROUNDS_AT_ONCE = 3

# Each case with the name of the player's data folder.
CASES = {
    "install": (install, "datos de $USER"),
    "install into a data folder with a %": (install, "datos al 100%"),
    "install over a running copy": (install_over_running_copy, "datos de $USER"),
    "installations at once": (at_once, "datos de $USER"),
    "a copied installation": (copied_installation, "datos de $USER"),
    "missing libraries": (missing_library, "datos de $USER"),
    "uninstall": (uninstall, "datos de $USER"),
    "as root": (as_root, "datos de $USER"),
}


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", type=Path, required=True, help="the build's application folder")
    parser.add_argument("--update-probe", type=Path, required=True,
                        help="the self-updater's installation as a program")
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
            for number, (name, (case, data_name)) in enumerate(CASES.items()):
                started = time.monotonic()
                case_folder = work / f"case-{number}"
                case_folder.mkdir(mode=0o755)
                try:
                    case(Player(case_folder, package, data_name), display=display,
                         work=case_folder, next_package=next_package,
                         update_probe=args.update_probe)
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
