#!/usr/bin/env bash
# Installs what is missing, builds, and starts the demo: the shell (0.3.0) with the sample
# companion beside it, and a local update server that publishes the demo mod (1.0.0) and
# the shell's next release (0.3.1, signed with the demo's own key). The shell runs from a
# copy in build/demo/run, so a self-update replaces that copy and never the build, and with
# a home folder of its own in build/demo/home, so the mod goes into its Zomboid/mods and no
# real game folder or settings file is touched.
#
# With a display the shell runs until its window is closed. Without one it runs under Xvfb,
# a screenshot is saved to build/demo/screenshot.png, and the window is closed again.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
demo=$root/build/demo
port=8788 # the demo builds' update server (CMakePresets.json)

bash scripts/setup.sh
bash scripts/build-demo.sh

# Publish as the publisher would, with the release tools (a second or so).
www=$demo/www/vantorix
rm -rf "$www" && mkdir -p "$www"
python3 -B tools/release_mod.py tools/demo/Vantorix --notes "Demo" \
  --base-url "http://127.0.0.1:$port" --out "$www" >/dev/null
python3 -B tools/release_shell.py --app-folder "$demo/next/bin" --version 0.3.1 \
  --secret-key "$demo/key/demo.key" --notes "Demo" --base-url "http://127.0.0.1:$port" \
  --out "$www" >/dev/null

# A fresh installation and home each time: an update installed in an earlier run is undone.
rm -rf "$demo/run" "$demo/home"
mkdir -p "$demo/run/vantorix" "$demo/home/Zomboid/mods"
cp -a "$demo/bin/vantorix_app" "$demo/bin/vtx-companion" "$demo/bin/public" "$demo/run/vantorix/"
# Marked as an installed copy, as instalar.sh marks the folder it installs (its path and
# inode): the self-update replaces no other folder.
copy=$(cd "$demo/run/vantorix" && pwd -P)
printf 'Copia de la demo.\ncarpeta=%s\ninodo=%s\n' "$copy" "$(stat -c %i "$copy")" \
  >"$copy/.vantorix-instalacion"

pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

server_log=$demo/server.log
python3 -B tools/demo_server.py "$www" --port "$port" >"$server_log" 2>&1 &
pids+=($!)
until grep -q "^demo server: serving" "$server_log"; do
  kill -0 "${pids[0]}" 2>/dev/null || { cat "$server_log" >&2; exit 1; }
  sleep 0.1
done
echo "start: update server at http://127.0.0.1:$port/vantorix/ (mod 1.0.0, app 0.3.1); log: $server_log"

# The X authority is found through HOME unless named; keep it when HOME moves.
export XAUTHORITY=${XAUTHORITY:-$HOME/.Xauthority}
export HOME=$demo/home XDG_CONFIG_HOME=$demo/home/.config

if [[ -n ${DISPLAY:-} || -n ${WAYLAND_DISPLAY:-} ]]; then
  echo "start: the shell runs until its window is closed"
  "$demo/run/vantorix/vantorix_app"
  exit
fi

# No display: a virtual one, a screenshot once the page has made its start-up checks.
exec {fd}< <(Xvfb -displayfd 1 -screen 0 1400x1000x24 -nolisten tcp 2>/dev/null)
pids+=($!)
read -r -t 30 number <&$fd || { echo "start: Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$number WEBKIT_DISABLE_COMPOSITING_MODE=1
echo "start: no display; running under Xvfb on $DISPLAY"

"$demo/run/vantorix/vantorix_app" &
shell=$!
pids+=("$shell")
checked() { grep -q "/vantorix/mod.json" "$server_log" && grep -q "/vantorix/latest.json" "$server_log"; }
for _ in $(seq 600); do
  checked && break
  kill -0 "$shell" 2>/dev/null || { echo "start: the shell ended early" >&2; exit 1; }
  sleep 0.1
done
checked || { echo "start: the page made no update checks within a minute" >&2; exit 1; }
sleep 3 # the companion's panel and the answers reach the window
screenshot=$demo/screenshot.png
import -display "$DISPLAY" -window root "$screenshot"
echo "start: screenshot saved to $screenshot"

# GTK also names its hidden leader window after the program: take the one on screen.
window=$(xdotool search --onlyvisible --pid "$shell" --name '^Vantorix$' | head -n1)
python3 tools/close_window.py "$window"
for _ in $(seq 100); do kill -0 "$shell" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$shell" 2>/dev/null; then
  echo "start: the shell did not end after its window was closed" >&2
  exit 1
fi
code=0
wait "$shell" || code=$?
echo "start: window closed; the shell ended with exit code $code"
exit "$code"
