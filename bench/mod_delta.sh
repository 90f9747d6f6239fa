#!/usr/bin/env bash
# Changed-entries benchmark: a mod of about 80 MB in 2,000 files, installed, then updated to
# versions that change 0, 20 (about 1% of the bytes), 200 and all files, through the file index
# (only what changed, with range requests) and through the whole archive, from the local HTTPS
# test server at a set rate (default 5 MB/s) and unlimited. Prints the bytes the server sent,
# the times, their ratio, the time spent hashing the installed copy, and the aims.
# Usage: bench/mod_delta.sh [megabytes a second]   BUILD_DIR chooses the build (default build/).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}

bash scripts/setup.sh
[[ -f $build/CMakeCache.txt ]] ||
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target mod_delta_bench >/dev/null
"$build/bin/mod_delta_bench" "$@"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
