#!/usr/bin/env bash
# Mod install benchmark: the shell installs a generated mod (about 100 MB in about 2,000
# files) from a local HTTPS server; the same work done by curl -o, sha256sum and unzip -q
# is timed in the same run, alternating with it. Prints wall time, peak memory, the ratio
# (ours / tools), the aims and the load average (the machine may be shared).
# Usage: bench/mod_install.sh [runs]   (default 3; the best run of each side counts)
# BUILD_DIR chooses the build folder (default build/).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
. bench/build_driver.sh
build_driver mod_install_bench

work=$(mktemp -d /tmp/vantorix-bench.XXXXXX)
server_pid=
cleanup() {
  [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/site/vantorix" "$work/site/files"
python3 bench/make_mod.py "$work/site/files/mod.zip" 2000 100
archive_bytes=$(stat -c %s "$work/site/files/mod.zip")
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 \
  -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null

# A local HTTPS server on a port the system picks; it writes the port once it listens.
python3 - "$work" >"$work/port" 2>/dev/null <<'PY' &
import functools, http.server, ssl, sys
work = sys.argv[1]
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=work + "/site")
handler.log_message = lambda *args: None
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(work + "/cert.pem", work + "/key.pem")
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
PY
server_pid=$!
for _ in $(seq 100); do [[ -s $work/port ]] && break; sleep 0.05; done
base=https://127.0.0.1:$(cat "$work/port")
digest=$(sha256sum "$work/site/files/mod.zip" | cut -d' ' -f1)
printf '{"version":"9.9.9","url":"%s/files/mod.zip","sha256":"%s"}' "$base" "$digest" \
  >"$work/site/vantorix/mod.json"

tools() {
  curl -sSf --cacert "$work/cert.pem" -o "$work/tools/mod.zip" "$base/files/mod.zip"
  sha256sum "$work/tools/mod.zip" >/dev/null
  unzip -q "$work/tools/mod.zip" -d "$work/tools/out"
}

results=$work/results
for run in $(seq "$runs"); do
  rm -rf "$work/mods" "$work/tools" && mkdir -p "$work/tools"
  read -r seconds kb < <("$driver" "$base" "$work/cert.pem" "$work/mods")
  [[ -f $work/mods/Vantorix/42/mod.info ]] || { echo "install failed" >&2; exit 1; }
  TIMEFORMAT=%R
  tool_seconds=$({ time tools; } 2>&1)
  echo "run $run: shell ${seconds}s, ${kb} KiB peak; curl + sha256sum + unzip ${tool_seconds}s"
  echo "$seconds $kb $tool_seconds" >>"$results"
done

python3 - "$results" "$archive_bytes" "$runs" "$work/site/files/mod.zip" <<'PY'
import os, sys, zipfile
entries = zipfile.ZipFile(sys.argv[4]).infolist()
rows = [list(map(float, line.split())) for line in open(sys.argv[1])]
archive_mb = int(sys.argv[2]) / 2**20
ours = min(r[0] for r in rows)
peak_mb = max(r[1] for r in rows) / 1024
tools = min(r[2] for r in rows)
print(f"mod: {sum(e.file_size for e in entries) / 2**20:.1f} MB in {len(entries)} files; "
      f"archive: {archive_mb:.1f} MB")
print(f"shell install: {ours:.2f} s wall (best of {sys.argv[3]}), "
      f"peak memory {peak_mb:.1f} MB = archive + {peak_mb - archive_mb:.1f} MB")
print(f"curl -o + sha256sum + unzip -q: {tools:.2f} s wall (best of {sys.argv[3]})")
print(f"ratio (shell / tools): {ours / tools:.2f}")
print("load average (1, 5, 15 min): " + " ".join(f"{x:.2f}" for x in os.getloadavg()))
print(f"aim: at most 0.4 of the tools: {'met' if ours <= 0.4 * tools else 'NOT met'}")
print(f"aim: peak memory at most archive + 16 MB: "
      f"{'met' if peak_mb <= archive_mb + 16 else 'NOT met'}")
PY
