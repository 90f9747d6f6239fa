#!/usr/bin/env bash
# Flaky-link benchmark: an 80 MB archive served at a fixed rate (default 40 MB/s) by the
# local HTTPS test server, downloaded whole and then with three cuts that the shell resumes.
# Prints the bytes the server sent over the archive's size and the time over the uncut run
# plus the retry waits, with the aims.
# Usage: bench/flaky_link.sh [megabytes a second]   BUILD_DIR chooses the build (default build/).
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/build_driver.sh
build_driver flaky_link_bench
"$driver" "$@"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
