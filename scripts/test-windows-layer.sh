#!/usr/bin/env bash
# Cross-compiles the Win32 layer with mingw-w64 and runs its tests under Wine, headless.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset mingw >/dev/null
cmake --build --preset mingw
export WINEPREFIX="$PWD/build/mingw/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# The tests may create folders in this prefix's user profile: it exists only for them.
export VTX_TEST_DISPOSABLE_PROFILE=1
unset DISPLAY
[[ -f "$WINEPREFIX/system.reg" ]] || wineboot --init >/dev/null 2>&1
ctest --preset mingw
