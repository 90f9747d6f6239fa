"""The Windows shell under Wine, where no WebView2 runtime can exist: WebView2's own loader
beside the shell says so, the player gets the message that names what is missing instead of
a window, closing it ends the shell with exit code 3, and no companion was started. The
sample companion lies beside the shell, so it would have started had start-up gone on. A
screenshot of the message is kept in the build.

While the message is shown, the shell holds its one-instance mutex: a later start of the
executable finds it, sends its request to the first and exits with code 0, with no message
of its own; so does a start marked as a restart (VANTORIX_RESTART=1, which once made a start
run beside the first after ten seconds).

Usage: no_web_view_wine.py --bin FOLDER --prefix WINEPREFIX --screenshot FILE"""

import argparse
import os
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from desktop_session import start_xvfb, wait_for  # noqa: E402
from wine_session import boot_prefix, wine_environment, wine_processes  # noqa: E402

NO_WEB_VIEW_EXIT_CODE = 3
HANDOVER_LIMIT = 60  # seconds for a later start through Wine to end
LATER_STARTS = {"a second start": {}, "a start marked as a restart": {"VANTORIX_RESTART": "1"}}


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", type=Path, required=True)
    parser.add_argument("--prefix", type=Path, required=True)
    parser.add_argument("--screenshot", type=Path, required=True)
    args = parser.parse_args()

    shell = args.bin / "vantorix_app.exe"
    assert (args.bin / "vtx-companion.exe").is_file(), "the companion must lie beside the shell"
    assert (args.bin / "WebView2Loader.dll").is_file(), "the loader must lie beside the shell"
    env = wine_environment(args.prefix, start_xvfb())
    boot_prefix(env)

    run = subprocess.Popen(["wine", str(shell)], env=env, stderr=subprocess.PIPE, text=True)
    search = ["xdotool", "search", "--onlyvisible", "--name", "^Vantorix$"]

    def message_window() -> str:
        found = subprocess.run(search, env=env, capture_output=True, text=True).stdout.split()
        return found[0] if found else ""

    window = wait_for("the message window", message_window, timeout=120,
                      seen=lambda: f"shell exit code {run.poll()}")
    time.sleep(1)  # drawn
    args.screenshot.parent.mkdir(parents=True, exist_ok=True)
    subprocess.run(["import", "-display", env["DISPLAY"], "-window", "root",
                    str(args.screenshot)], check=True)
    assert run.poll() is None, "the shell must wait until the player has read the message"
    assert not wine_processes("vtx-companion.exe"), "no companion may run behind the message"

    # Later starts hand over to the first (started through Wine: the time includes its
    # start-up, so the bound here is looser than the shell's own second).
    for name, extra in LATER_STARTS.items():
        started = time.monotonic()
        later = subprocess.Popen(["wine", str(shell)], env=env | extra, stderr=subprocess.PIPE,
                                 text=True)
        try:
            code = later.wait(timeout=HANDOVER_LIMIT)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"{name} runs beside the first") from None
        elapsed = time.monotonic() - started
        stderr = later.stderr.read()
        assert code == 0, f"{name}: exit code {code}, {stderr}"
        assert "no web view" not in stderr, f"{name} went on to the message"
        assert run.poll() is None, "the first shell ended"
        messages = subprocess.run(search, env=env, capture_output=True, text=True).stdout.split()
        assert messages == [window], f"message windows {messages}, the first's {window}"
        print(f"{name} handed over to the first and exited in {elapsed:.2f} s")

    # The player confirms the message, as with the button.
    subprocess.run(["xdotool", "key", "--window", window, "Return"], env=env, check=True)
    code = run.wait(timeout=60)
    stderr = run.stderr.read()
    assert code == NO_WEB_VIEW_EXIT_CODE, f"exit code {code}; standard error: {stderr}"
    # The real loader beside the shell answered: Wine has no runtime for it to find.
    assert "no web view: no WebView2 runtime is installed (0x80070002)" in stderr, stderr
    wait_for("no companion left", lambda: not wine_processes("vtx-companion.exe"), timeout=10)
    print(f"message shown and closed, exit code {code}; screenshot: {args.screenshot}")


if __name__ == "__main__":
    try:
        main()
    finally:
        # The virtual display would otherwise outlive the test and hold its output open.
        subprocess.run(["pkill", "-KILL", "-P", str(os.getpid())], check=False)
