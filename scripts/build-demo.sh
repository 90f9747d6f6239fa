#!/usr/bin/env bash
# Builds the demo shell (0.3.0) into build/demo and its next release (0.3.1) into
# build/demo/next: the same code, both pointed at the demo update server on this machine and
# trusting the demo's own signing key (made in build/demo/key at the first configure).
# Both are the portable build that is shipped, on the static libraries of
# scripts/linux-deps.sh (built once per machine). Nothing is rebuilt when nothing changed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/linux-deps.sh
for preset in demo demo-next; do
  folder=$( [[ $preset == demo ]] && echo build/demo || echo build/demo/next )
  # Ninja reconfigures by itself when a CMake file changes; configure only a new folder.
  [[ -f $folder/build.ninja ]] || cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j2 | { grep -v '^ninja: no work to do' || true; }
done
