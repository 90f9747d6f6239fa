#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the Windows shell and its
# suites under Wine first (its libraries are cross-built once per machine, about 20 minutes
# on an idle machine), then the native tests (unit, page, end-to-end), then the demo build's
# self-update round trip.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
bash scripts/test-windows.sh
ctest --preset default -j2
bash scripts/build-demo.sh
ctest --preset demo
