#!/usr/bin/env bash
# Installs what the build, the demo and the tests need, and nothing when all is there.
# Safe to run again; quiet when there is nothing to do.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # toolchain
  cmake g++ ninja-build pkg-config clang-format
  # libraries of the shell
  libwxgtk-webview3.2-dev libwebkit2gtk-4.0-dev libx11-dev libcurl4-openssl-dev libssl-dev
  nlohmann-json3-dev libzip-dev libbrotli-dev brotli libasio-dev
  # the portable build's own wxWidgets (scripts/linux-deps.sh) and its web view
  libgtk-3-dev libwebkit2gtk-4.1-dev dpkg-dev debian-archive-keyring
  # the Debian 13 root of the package's end-to-end test (scripts/debian-root.sh)
  debootstrap binutils
  # sample companion and tests
  libcpp-httplib-dev libgtest-dev libgmock-dev googletest minisign openssl python3 zip unzip curl
  # the real window under a virtual display, driven through the accessibility tree
  xvfb xauth x11-utils xdotool imagemagick dbus at-spi2-core python3-gi gir1.2-atspi-2.0 iproute2
  fonts-dejavu-core
  # the start-up benchmark's peer, on its GTK backend (python3-gi-cairo keeps apt off Qt)
  python3-webview python3-gi-cairo
  # the Windows layer, cross-compiled and run under Wine
  g++-mingw-w64-x86-64-posix wine wine64
  # the Windows installer
  nsis
  # the Linux install script: its menu entry is checked by desktop-file-validate
  desktop-file-utils
  # the page: build, unit tests, and one check in a real browser engine
  nodejs chromium
)

# WebView2's SDK for the Windows build comes from the NuGet registry through the .NET SDK's
# own client, which the machines carry (Debian has no package of it).
command -v dotnet >/dev/null || { echo "setup: dotnet (the .NET SDK) is missing" >&2; exit 1; }

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The page's packages, again only when the lock file changed since the last install.
if [[ -f page/package-lock.json ]]; then
  cd page
  if ! sha256sum --status -c node_modules/.lock-stamp 2>/dev/null; then
    npm ci --no-audit --no-fund --loglevel=error >/dev/null
    sha256sum package-lock.json >node_modules/.lock-stamp
  fi
fi
