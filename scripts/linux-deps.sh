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
# soname (packaging/linux/instalar.sh lists them). <key> hashes this file and the compiler's
# package versions; GTK, WebKitGTK and GLib are linked as shared libraries, whose ABI their
# updates keep. A prefix is only ever renamed into place whole, so its presence means it is
# complete: the script then prints nothing.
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
  libgtk-3-dev libwebkit2gtk-4.1-dev libnotify-dev libx11-dev zlib1g-dev
)
# What the compiled code depends on besides this file; their versions are part of the key.
readonly toolchain=(gcc-12 g++-12 libc6-dev)

self=$(readlink -f "${BASH_SOURCE[0]}")
cache=${VANTORIX_LINUX_DEPS_CACHE:-$HOME/.cache/vantorix/linux-deps}

say() { echo "linux-deps: $*" >&2; }

installed() { [[ $(dpkg-query -W -f='${Status}' "$1" 2>/dev/null) == 'install ok installed' ]]; }

toolchain_installed() {
  [[ $(dpkg-query -W -f='${Status}\n' "${toolchain[@]}" 2>/dev/null | grep -c 'install ok installed') \
    -eq ${#toolchain[@]} ]]
}

key() {
  { cat "$self"; dpkg-query -W -f='${Package} ${Version}\n' "${toolchain[@]}"; } |
    sha256sum | cut -c1-16
}

if [[ ${1-} == --print-prefix ]]; then
  toolchain_installed || { say "the compiler is missing; run $0 once"; exit 1; }
  echo "$cache/$(key)"
  exit 0
elif (($#)); then
  echo "usage: $0 [--print-prefix]" >&2
  exit 2
fi

if toolchain_installed && [[ -d $cache/$(key) ]]; then exit 0; fi

export DEBIAN_FRONTEND=noninteractive
apt_get() { apt-get -qq -o DPkg::Lock::Timeout=600 "$@"; }

install_tools() {
  local missing=() p
  for p in "${tools[@]}" "${toolchain[@]}"; do installed "$p" || missing+=("$p"); done
  ((${#missing[@]})) || return 0
  say "installing ${missing[*]}"
  apt_get update
  apt_get install -y --no-install-recommends "${missing[@]}" >/dev/null
}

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

# Runs one build step in the background so `set -e` holds inside it, at low priority (other
# builds share this machine), its output in a log that is shown only when it fails.
step() {
  local name=$1 log=$work/$1.log started=$SECONDS
  shift
  say "$name ..."
  (renice -n 10 -p "$BASHPID" >/dev/null; "$@") >"$log" 2>&1 &
  if ! wait $!; then
    say "$name failed; the end of $log:"
    tail -n 40 "$log" >&2
    exit 1
  fi
  say "$name done in $((SECONDS - started)) s"
}

fetch() {
  local pin name version
  private_apt
  mkdir -p "$work/downloads"
  cd "$work/downloads"
  for pin in "${sources[@]}"; do
    name=${pin%%=*} version=${pin#*=}
    apt-get -q "${apt_options[@]}" source --only-source --download-only "$pin"
    dpkg-source -x "${name}_${version#*:}.dsc" "$work/$name"
  done
}

build_wx() {
  mkdir -p "$work/wxwidgets3.2/build-gtk"
  cd "$work/wxwidgets3.2/build-gtk"
  # The window needs no image files (its icon comes from the menu entry) and no XML, network
  # or media classes; wxRegEx uses the PCRE2 that the sources bundle, whose system package has
  # another name on each distribution. libnotify shows the notifications.
  ../configure --prefix="$prefix" --disable-shared --with-gtk=3 --enable-pch \
    --enable-webview --enable-webviewwebkit --with-libnotify --with-regex=builtin --with-zlib=sys \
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
  cmake -S "$work/libzip" -B "$work/libzip/build" -DCMAKE_BUILD_TYPE=Release -DHAVE_ARC4RANDOM=OFF \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_SHARED_LIBS=OFF \
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
    -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_OPENSSL=OFF \
    -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_COMMONCRYPTO=OFF -DENABLE_WINDOWS_CRYPTO=OFF \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
  cmake --build "$work/libzip/build" -j"$jobs"
  DESTDIR="$stage" cmake --install "$work/libzip/build"
}

build_brotli() {
  local src=$work/brotli lib dest=$stage$prefix
  # Its install rules cover the shared libraries only, so the static ones are copied under
  # the names pkg-config users expect, and the .pc files filled in from its templates.
  cmake -S "$src" -B "$src/build" -DCMAKE_BUILD_TYPE=Release -DBROTLI_DISABLE_TESTS=ON \
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON
  cmake --build "$src/build" -j"$jobs" \
    --target brotlicommon-static brotlidec-static brotlienc-static
  mkdir -p "$dest/lib/pkgconfig" "$dest/include"
  cp -r "$src/c/include/brotli" "$dest/include/"
  for lib in brotlicommon brotlidec brotlienc; do
    cp "$src/build/lib$lib-static.a" "$dest/lib/lib$lib.a"
    sed -e "s|@prefix@|$prefix|; s|@exec_prefix@|\${prefix}|; s|@libdir@|\${prefix}/lib|" \
      -e "s|@includedir@|\${prefix}/include|; s|@PACKAGE_VERSION@|${brotli_version}|" \
      "$src/scripts/lib$lib.pc.in" >"$dest/lib/pkgconfig/lib$lib.pc"
  done
}

install_httplib() {
  mkdir -p "$stage$prefix/include"
  cp "$work/cpp-httplib/httplib.h" "$stage$prefix/include/"
}

# Nothing in the prefix is shared, so what a .pc file keeps private for shared linking is
# needed by every link: folding it into the public fields lets plain pkg-config (and CMake's
# pkg_check_modules) give a complete static link.
publish_private_libs() {
  local pc
  for pc in "$stage$prefix"/lib/pkgconfig/*.pc; do
    perl -0pi -e '
      if (s/^Libs\.private:[ \t]*(.*)\n//m) {
        my @private = split " ", $1;
        s{^Libs:(.*)$}{ my %have = map { $_ => 1 } split " ", $1;
                        "Libs:$1 " . join " ", grep { !$have{$_}++ } @private }me;
      }
      if (s/^Requires\.private:[ \t]*(.*)\n//m) {
        my $private = $1;
        s/^Requires:[ \t]*(.*)$/Requires: $1, $private/m or $_ .= "Requires: $private\n";
      }' "$pc"
  done
}

[[ $EUID -eq 0 ]] || { say "needs root for apt-get"; exit 1; }
install_tools
prefix=$cache/$(key)
mkdir -p "$cache"
exec 9>"$cache/.lock"
if ! flock -n 9; then
  say "waiting for another run to finish"
  flock 9
fi
[[ -d $prefix ]] && exit 0

jobs=$(nproc)
brotli_version=$(printf '%s\n' "${sources[@]}" | sed -n 's/^brotli=\([0-9.]*\).*/\1/p')
# The work folder and any half-built prefix are cleared first, so a failed earlier run cannot
# leak in; a failure leaves the work folder (sources, logs) for a look.
work=$cache/work
stage=$prefix.tmp-$$
rm -rf "$work" "$cache"/*.tmp-*
mkdir -p "$work" "$stage"
trap 'rm -rf "$stage"' EXIT

started=$SECONDS
step fetch fetch
step wxwidgets build_wx
step libzip build_libzip
step brotli build_brotli
install_httplib
publish_private_libs
mv "$stage$prefix" "$prefix"
rm -rf "$work"
say "installed in $prefix after $(((SECONDS - started) / 60)) min"
