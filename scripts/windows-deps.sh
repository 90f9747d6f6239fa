#!/usr/bin/env bash
# Cross-builds the shell's Windows libraries from Debian's own sources with mingw-w64 (posix
# threads) and installs them, static only, into a cache outside the clone:
#   ${VANTORIX_WINDOWS_DEPS_CACHE:-~/.cache/vantorix/windows-deps}/<key>
# <key> and the prefix's life are those of scripts/static-prefix.sh; the key also covers
# scripts/webview2-sdk.sh (the WebView2 SDK's pinned version and digest, against which wx's
# Edge web view is built) and the project's mingw toolchain file. A run that finds its prefix
# prints nothing.
#
#   scripts/windows-deps.sh                 build the prefix unless it is there
#   scripts/windows-deps.sh --print-prefix  print the prefix's path; build nothing
#
# Every .pc file in the prefix lists its private libraries as public ones, since nothing in
# it is shared: plain `pkg-config --libs` gives a complete static link. A link that works
# (P is the prefix; the program's objects first, then each library before what it uses):
#   x86_64-w64-mingw32-g++-posix -std=c++23 -static $(P/bin/wx-config --cxxflags)
#     -IP/include -DCURL_STATICLIB prog.cpp -o prog.exe -LP/lib
#     -lcurl -lzip -lbrotlidec -lbrotlienc -lbrotlicommon -lssl -lcrypto
#     $(P/bin/wx-config --libs webview,core,base)
#     -lz -lbcrypt -ladvapi32 -lcrypt32 -lws2_32 -lgdi32
# wx-config adds -mwindows; a console program (a test) puts -mconsole after it.
# CMake: P in CMAKE_FIND_ROOT_PATH, PKG_CONFIG_LIBDIR=P/lib/pkgconfig, wxWidgets_CONFIG_EXECUTABLE
# =P/bin/wx-config, OPENSSL_USE_STATIC_LIBS=ON, CMAKE_FIND_LIBRARY_SUFFIXES=.a (else
# pkg_check_modules turns -lz into zlib's import library); find_package(CURL) reads the CURL
# package written below, which carries CURL_STATICLIB and curl's system libraries.
set -euo pipefail

readonly host=x86_64-w64-mingw32
# Debian bookworm's source packages, pinned to versions its archive serves (the security
# suite's newer openssl and brotli sources are not fetchable).
readonly sources=(
  wxwidgets3.2=3.2.2+dfsg-2
  openssl=3.0.20-1~deb12u2
  curl=7.88.1-10+deb12u15
  libzip=1.7.3-1
  brotli=1.0.9-2
)
readonly tools=(dpkg-dev make perl cmake pkg-config patch)
# The cross toolchain; what the compiled code depends on besides the recipes, so their
# versions are part of the key.
readonly toolchain=(
  gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
  binutils-mingw-w64-x86-64 libz-mingw-w64-dev
)

name=windows-deps
here=$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")
# libzip and Brotli are configured with the project's toolchain file, so it is part of the key.
toolchain_file=$(dirname "$here")/cmake/toolchain-mingw64.cmake
sdk_script=$here/webview2-sdk.sh
key_files=("$here/windows-deps.sh" "$here/static-prefix.sh" "$toolchain_file" "$sdk_script")
cache=${VANTORIX_WINDOWS_DEPS_CACHE:-$HOME/.cache/vantorix/windows-deps}
. "$here/static-prefix.sh"
prefix_arguments "$@"

# Prints deb822 deb-src stanzas for the machine's binary apt entries (one-line and deb822
# files alike) that have no source twin yet, so `apt-get source` reaches the same mirrors
# the machine already trusts.
derive_deb_src() {
  perl -e '
    use strict; use warnings;
    my (%have_src, @twins);
    for my $file (@ARGV) {
      open(my $fh, "<", $file) or next;
      local $/; my $text = <$fh>; close $fh;
      if ($file =~ /\.sources$/) {
        for my $stanza (split /\n\s*\n/, $text) {
          my (@fields, %value);
          for my $line (split /\n/, $stanza) {
            next if $line =~ /^#/;
            if ($line =~ /^([A-Za-z-]+):[ \t]*(.*)$/) {
              push @fields, [lc $1, $1, $2]; $value{lc $1} = $2;
            } elsif ($line =~ /^\s/ && @fields) {
              $fields[-1][2] .= "\n$line";   # a continued field, such as an inline key
            }
          }
          next unless $value{types} && $value{uris} && $value{suites};
          next if ($value{enabled} // "yes") =~ /^no$/i;
          my %types = map { $_ => 1 } split " ", $value{types};
          my @uris = split " ", $value{uris};
          my @suites = split " ", $value{suites};
          if ($types{"deb-src"}) {
            for my $u (@uris) { $have_src{"$u $_"} = 1 for @suites }
          } elsif ($types{deb}) {
            my @keep = grep { $_->[0] !~ /^(types|uris|suites|architectures|enabled)$/ } @fields;
            push @twins, { file => $file, uris => \@uris, suites => \@suites,
                           extra => [map { "$_->[1]: $_->[2]" =~ s/: \n/:\n/r } @keep] };
          }
        }
      } else {
        for my $line (split /\n/, $text) {
          $line =~ s/#.*//;
          my ($type, $opts, $rest) = $line =~ /^\s*(deb|deb-src)\s+(?:\[([^\]]*)\]\s*)?(.*)$/
            or next;
          my ($uri, $suite, @components) = split " ", $rest;
          next unless defined $suite;
          if ($type eq "deb-src") { $have_src{"$uri $suite"} = 1; next }
          my @extra;
          push @extra, "Components: @components" if @components;
          for my $opt (split " ", $opts // "") {
            my ($k, $v) = split /=/, $opt, 2;
            push @extra, "Signed-By: $v" if $k eq "signed-by";
            push @extra, "Trusted: $v" if $k eq "trusted";
          }
          push @twins, { file => $file, uris => [$uri], suites => [$suite], extra => \@extra };
        }
      }
    }
    for my $t (@twins) {
      for my $uri (@{$t->{uris}}) {
        my @suites = grep { !$have_src{"$uri $_"} } @{$t->{suites}};
        next unless @suites;
        print "# Source twin of $t->{file}\nTypes: deb-src\nURIs: $uri\nSuites: @suites\n";
        print "$_\n" for @{$t->{extra}};
        print "\n";
      }
    }' "$@"
}

# Writes the deb-src twins into a file of our own; apt's lists are refreshed only when that
# file changed or apt does not know a pinned version yet (lists cleared since).
add_deb_src() {
  local ours=/etc/apt/sources.list.d/vantorix-deb-src.sources f inputs=() wanted
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [[ -f $f && $f != "$ours" && $f != *.disabled* ]] && inputs+=("$f")
  done
  wanted=$(derive_deb_src "${inputs[@]}")
  if [[ -n $wanted && $wanted != "$(cat "$ours" 2>/dev/null)" ]]; then
    printf '%s\n' "$wanted" >"$ours"
    say "added deb-src entries in $ours"
    apt_get update
  elif ! pins_known; then
    apt_get update
  fi
  pins_known || { say "apt lacks one of ${sources[*]} (see apt-cache showsrc)"; exit 1; }
}

pins_known() {
  local pin
  for pin in "${sources[@]}"; do
    apt-cache showsrc --only-source "${pin%%=*}" 2>/dev/null |
      grep -x "Version: ${pin#*=}" >/dev/null || return 1  # -q would end apt-cache early
  done
}

build_wx() {
  mkdir -p "$work/wxwidgets3.2/build-msw"
  cd "$work/wxwidgets3.2/build-msw"
  # SVG output needs libpng, which Debian's wx sources do not bundle. The Edge web view is
  # compiled against WebView2's SDK headers and loads WebView2Loader.dll at run time; its
  # configure checks nothing, so the headers only need to be on the compiler's path.
  ../configure "${autotools[@]}" CPPFLAGS="-I$sdk/include" \
    --with-msw --disable-shared --enable-webview --enable-webviewedge \
    --without-libpng --without-libjpeg --without-libtiff --without-expat --without-liblzma \
    --with-zlib=sys --with-regex=builtin --disable-svg --without-opengl --enable-pch \
    --disable-xrc --disable-html --disable-richtext --disable-propgrid --disable-ribbon \
    --disable-stc --disable-aui --disable-mediactrl --disable-grid --disable-dataviewctrl \
    --disable-treelist
  make -j"$jobs"
  make install DESTDIR="$stage"
}

build_openssl() {
  cd "$work/openssl"
  ./Configure mingw64 no-shared no-tests no-module --prefix="$prefix" --libdir=lib \
    CC="$host-gcc-posix" AR="$host-ar" RANLIB="$host-ranlib" RC="$host-windres"
  make -j"$jobs" build_libs
  make install_dev DESTDIR="$stage"
}

build_curl() {
  cd "$work/curl"
  # Debian's last two patches rename the library for its GnuTLS and NSS flavours.
  patch -R -p1 <debian/patches/99_nss.patch
  patch -R -p1 <debian/patches/90_gnutls.patch
  # Only HTTP and HTTPS are used; every other protocol and optional library stays out.
  ./configure "${autotools[@]}" CFLAGS=-O2 \
    --disable-shared --enable-static --with-schannel --with-zlib="/usr/$host" \
    --without-brotli --without-zstd --without-libpsl --without-libidn2 --without-nghttp2 \
    --without-libssh2 --without-libssh --without-librtmp --without-ngtcp2 --without-nghttp3 \
    --without-quiche --without-msh3 --without-libgsasl --without-hyper \
    --disable-ftp --disable-file --disable-ldap --disable-ldaps --disable-rtsp --disable-dict \
    --disable-telnet --disable-tftp --disable-pop3 --disable-imap --disable-smb --disable-smtp \
    --disable-gopher --disable-mqtt --disable-manual
  make -j"$jobs" -C lib
  make -C lib install DESTDIR="$stage"
  make -C include install DESTDIR="$stage"
  make install-pkgconfigDATA install-binSCRIPTS DESTDIR="$stage"
  write_curl_package
}

# curl's autotools build installs no CMake package, and CMake's FindCURL, left to itself, finds
# the library without the define and system libraries a static Schannel build needs. FindCURL
# asks for a CURL package first, so this one is what find_package(CURL) returns.
write_curl_package() {
  local dir=$stage$prefix/lib/cmake/CURL libs
  libs=$(PKG_CONFIG_LIBDIR=$stage$prefix/lib/pkgconfig pkg-config --static --libs-only-l libcurl |
    tr ' ' '\n' | sed -n 's/^-l//p' | grep -vx curl | awk '!seen[$0]++' | tr '\n' ';')
  mkdir -p "$dir"
  cat >"$dir/CURLConfig.cmake" <<CMAKE
# Written by scripts/windows-deps.sh for its static libcurl (Schannel, zlib).
get_filename_component(_curl_prefix "\${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
if(NOT TARGET CURL::libcurl)
  add_library(CURL::libcurl STATIC IMPORTED)
  set_target_properties(CURL::libcurl PROPERTIES
    IMPORTED_LOCATION "\${_curl_prefix}/lib/libcurl.a"
    INTERFACE_INCLUDE_DIRECTORIES "\${_curl_prefix}/include"
    INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
    INTERFACE_LINK_LIBRARIES "${libs%;}")
endif()
set(CURL_INCLUDE_DIRS "\${_curl_prefix}/include")
set(CURL_LIBRARIES CURL::libcurl)
set(CURL_VERSION_STRING ${curl_version})
unset(_curl_prefix)
CMAKE
  cat >"$dir/CURLConfigVersion.cmake" <<CMAKE
set(PACKAGE_VERSION ${curl_version})
if(PACKAGE_FIND_VERSION VERSION_GREATER PACKAGE_VERSION)
  set(PACKAGE_VERSION_COMPATIBLE FALSE)
else()
  set(PACKAGE_VERSION_COMPATIBLE TRUE)
  if(PACKAGE_FIND_VERSION VERSION_EQUAL PACKAGE_VERSION)
    set(PACKAGE_VERSION_EXACT TRUE)
  endif()
endif()
CMAKE
}

build_libzip() {
  # Windows' own crypto (bcrypt) serves encrypted archives; no other backend is wanted.
  cmake -S "$work/libzip" -B "$work/libzip/build" "${cmake[@]}" -DBUILD_SHARED_LIBS=OFF \
    -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_OPENSSL=OFF -DENABLE_GNUTLS=OFF \
    -DENABLE_MBEDTLS=OFF -DENABLE_COMMONCRYPTO=OFF \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
  cmake --build "$work/libzip/build" -j"$jobs"
  DESTDIR="$stage" cmake --install "$work/libzip/build"
}

install_tools
bash "$sdk_script"
sdk=$(bash "$sdk_script" --print-dir)
claim_prefix
add_deb_src
autotools=(--host="$host" --build="$(dpkg-architecture -qDEB_BUILD_GNU_TYPE)" --prefix="$prefix"
  CC="$host-gcc-posix" CXX="$host-g++-posix")
cmake=(-DCMAKE_TOOLCHAIN_FILE="$toolchain_file" -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_INSTALL_PREFIX="$prefix")
curl_version=$(upstream_version curl)
# Only the cross toolchain's own folders may answer pkg-config; host .pc files would mislead.
export PKG_CONFIG_LIBDIR=/usr/$host/lib/pkgconfig PKG_CONFIG_PATH=

step fetch fetch_sources
step wxwidgets build_wx
step openssl build_openssl
step curl build_curl
step libzip build_libzip
step brotli build_brotli
install_prefix
