#!/usr/bin/env bash
# Changed-entries benchmark: a mod of about 80 MB in 2,000 files, installed, then updated to
# versions that change 0, 20 (about 1% of the bytes), 200 and all files, through the file index
# (only what changed, with range requests) and through the whole archive, from the local HTTPS
# test server at a set rate (default 5 MB/s) and unlimited. Prints the bytes the server sent,
# the times, their ratio, the time spent hashing the installed copy, and the aims.
# Usage: bench/mod_delta.sh [megabytes a second]   BUILD_DIR chooses the build (default build/).
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/build_driver.sh
build_driver mod_delta_bench
"$driver" "$@"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
