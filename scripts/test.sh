#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the Win32 layer under
# Wine first, then the native tests (unit, page, end-to-end), then the demo build's
# self-update round trip.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
bash scripts/test-windows-layer.sh
ctest --preset default -j2
bash scripts/build-demo.sh
ctest --preset demo
