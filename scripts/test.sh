#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the Windows shell and its
# suites under Wine first (its libraries are cross-built once per machine, about 9 minutes
# on 2 idle cores), then the native tests (unit, page, end-to-end), then the tests of the
# demo build, the portable one that is shipped (its libraries and a Debian 13 root are made
# once per machine): the self-update round trip and the released package on this machine
# and in the Debian 13 root.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
bash scripts/test-windows.sh
ctest --preset default -j2
bash scripts/build-demo.sh
bash scripts/debian-root.sh
ctest --preset demo
