#!/usr/bin/env bash
# Cross-builds the whole shell for Windows with mingw-w64 (vantorix_app.exe, vtx-companion.exe
# and the Windows test suites) against the libraries of scripts/windows-deps.sh, and runs the
# suites under Wine, headless; the no-web-view test starts the shell on a virtual display.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/windows-deps.sh
deps=$(bash scripts/windows-deps.sh --print-prefix)
# windows-deps.sh has fetched WebView2's SDK, against which wx's Edge web view was built.
webview2_sdk=$(bash scripts/webview2-sdk.sh --print-dir)

# The sample companion serves its panel with cpp-httplib, a single header in its source
# package (Debian's binary package ships it split, for the host only). Same version as the
# host's; windows-deps.sh has set up the source entries.
headers=build/mingw/httplib
if [[ ! -f $headers/httplib.h ]]; then
  version=$(dpkg-query -W -f='${Version}' libcpp-httplib-dev)
  fetch=$(mktemp -d)
  (cd "$fetch" && apt-get source -qq --only-source "cpp-httplib=$version" >/dev/null 2>&1)
  mkdir -p "$headers"
  cp "$fetch"/cpp-httplib-*/httplib.h "$headers/"
  rm -rf "$fetch"
fi

cmake --preset mingw -DVANTORIX_WINDOWS_DEPS="$deps" -DVANTORIX_WEBVIEW2_SDK="$webview2_sdk" \
  -DHTTPLIB_INCLUDE_DIR="$PWD/$headers" >/dev/null
cmake --build --preset mingw
export WINEPREFIX="$PWD/build/mingw/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# The tests may create folders in this prefix's user profile: it exists only for them.
export VTX_TEST_DISPOSABLE_PROFILE=1
unset DISPLAY
[[ -f "$WINEPREFIX/system.reg" ]] || wineboot --init >/dev/null 2>&1
ctest --preset mingw
