#!/usr/bin/env bash
# Builds the libraries of the portable Linux build (the one we ship) from Debian's own sources
# and installs them, static only, into a cache outside the clone:
#   ${VANTORIX_LINUX_DEPS_CACHE:-~/.cache/vantorix/linux-deps}/<key>
# - wxWidgets 3.2.8 (Debian 13's source package): GTK 3, its web view on WebKitGTK 4.1 (the
#   API that current distributions ship), built against this machine's libwebkit2gtk-4.1-dev;
#   only what the shell links (base, core, webview) and what they need;
# - libzip and Brotli (this machine's versions, as in the development build): libzip's soname
#   and the packages of both are named differently from one distribution to the next;
# - cpp-httplib's single header (this machine's version), so the sample companion needs no
#   library that only Debian builds.
# The programs then need only libraries that every current distribution ships under the same
# soname (packaging/linux/instalar.sh lists them). GTK, WebKitGTK and GLib are linked as
# shared libraries, whose ABI their updates keep. <key> and the prefix's life are those of
# scripts/static-prefix.sh; a run that finds its prefix prints nothing.
#
#   scripts/linux-deps.sh                 build the prefix unless it is there
#   scripts/linux-deps.sh --print-prefix  print the prefix's path; build nothing
#
# CMake: VANTORIX_PORTABLE=ON finds the prefix through --print-prefix (cmake/PortableLinux.cmake).
set -euo pipefail

# Source packages: wxWidgets from Debian 13 (3.2.3 and later can use webkit2gtk-4.1; Debian
# 12's 3.2.2 cannot), the others from this machine's own suite.
readonly wx_suite=trixie
readonly sources=(
  wxwidgets3.2=3.2.8+dfsg-2
  libzip=1.7.3-1
  brotli=1.0.9-2
  cpp-httplib=0.11.4+ds-1+deb12u1
)
readonly tools=(
  dpkg-dev debian-archive-keyring make cmake g++ pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev zlib1g-dev
)
# The toolchain: what the compiled code depends on besides the recipes, so their versions
# are part of the key.
readonly toolchain=(gcc-12 g++-12 libc6-dev)

name=linux-deps
here=$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")
key_files=("$here/linux-deps.sh" "$here/static-prefix.sh")
cache=${VANTORIX_LINUX_DEPS_CACHE:-$HOME/.cache/vantorix/linux-deps}
. "$here/static-prefix.sh"
prefix_arguments "$@"

# The sources come through an apt of their own (sources, lists and cache under $work/apt): a
# suite other than the machine's own stays out of the machine's apt. The archive is the one
# that serves this machine its Debian packages, as apt itself reads its sources.
private_apt() {
  local suite uri dir=$work/apt
  suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
  uri=$(apt-get indextargets --format '$(REPO_URI)' 'Origin: Debian' 'Label: Debian' \
    'Target-Of: deb' 'Identifier: Packages' | head -n1)
  [[ -n $uri ]] || { say "apt knows no Debian archive here (run apt-get update)"; exit 1; }
  mkdir -p "$dir/sources" "$dir/lists/partial" "$dir/cache/archives/partial"
  : >"$dir/sources.list"
  cat >"$dir/sources/debian.sources" <<EOF
Types: deb-src
URIs: $uri
Suites: $suite $wx_suite
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  apt_options=(-o Dir::Etc::SourceList="$dir/sources.list" -o Dir::Etc::SourceParts="$dir/sources"
    -o Dir::State::Lists="$dir/lists" -o Dir::Cache="$dir/cache" -o Acquire::Languages=none
    -o APT::Sandbox::User=root)
  apt-get -qq "${apt_options[@]}" update
}

fetch() {
  private_apt
  fetch_sources "${apt_options[@]}"
}

build_wx() {
  mkdir -p "$work/wxwidgets3.2/build-gtk"
  cd "$work/wxwidgets3.2/build-gtk"
  # The window needs no image files (its icon comes from the menu entry) and no XML, network
  # or media classes; wxRegEx uses the PCRE2 that the sources bundle, whose system package has
  # another name on each distribution. The shell sends its notifications over D-Bus itself.
  ../configure --prefix="$prefix" --disable-shared --with-gtk=3 --enable-pch \
    --enable-webview --enable-webviewwebkit --without-libnotify --with-regex=builtin --with-zlib=sys \
    --without-libpng --without-libjpeg --without-libtiff --without-expat --without-liblzma \
    --without-libmspack --without-gnomevfs --without-opengl --without-sdl --without-libcurl \
    --disable-xrc --disable-html --disable-richtext --disable-propgrid \
    --disable-ribbon --disable-stc --disable-aui --disable-mediactrl --disable-webrequest \
    --disable-secretstore --disable-uiactionsim --disable-detect_sm --disable-debugreport \
    --disable-svg
  # The web view must be the WebKitGTK 4.1 one: configure falls back to 4.0 when it lacks 4.1.
  grep -q -- '-lwebkit2gtk-4.1' Makefile || { echo "wx did not pick webkit2gtk-4.1"; exit 1; }
  make -j"$jobs"
  make install DESTDIR="$stage"
  # wx's optional web extension (selection and DOM helpers, which the shell does not use)
  # would be looked for at this prefix: nowhere on a player's machine, so nowhere here either.
  rm -rf "$stage$prefix/lib/wx/3.2/web-extensions"
}

build_libzip() {
  # Only deflate and stored entries are read: no crypto, bzip2 or lzma. Its random
  # numbers come from /dev/urandom rather than glibc 2.36's arc4random, so that the shell
  # runs with glibc 2.34 (Ubuntu 22.04, RHEL 9).
  cmake -S "$work/libzip" -B "$work/libzip/build" "${cmake[@]}" -DHAVE_ARC4RANDOM=OFF \
    -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_SHARED_LIBS=OFF \
    -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_OPENSSL=OFF \
    -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_COMMONCRYPTO=OFF -DENABLE_WINDOWS_CRYPTO=OFF \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
  cmake --build "$work/libzip/build" -j"$jobs"
  DESTDIR="$stage" cmake --install "$work/libzip/build"
}

install_httplib() {
  mkdir -p "$stage$prefix/include"
  cp "$work/cpp-httplib/httplib.h" "$stage$prefix/include/"
}

install_tools
claim_prefix
cmake=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_POSITION_INDEPENDENT_CODE=ON)
step fetch fetch
step wxwidgets build_wx
step libzip build_libzip
step brotli build_brotli
install_httplib
install_prefix
