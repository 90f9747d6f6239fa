# Sourced by windows-deps.sh and linux-deps.sh, which build static libraries from Debian's
# source packages into a prefix under a cache outside the clone:
#   $cache/<key>
# <key> hashes the files in key_files (the recipes, this file among them) and the toolchain's
# package versions, so a change to any builds a fresh prefix beside the old one. A prefix is
# only ever renamed into place whole, so its presence means it is complete. Runs for
# different keys may go on side by side.
#
# The sourcing script sets: name (for messages), cache, key_files, sources (name=version
# pins), tools and toolchain (Debian packages; the toolchain's versions are part of the key),
# then calls prefix_arguments "$@", and, to build: install_tools, claim_prefix, its steps
# (step NAME FUNCTION) and install_prefix.

say() { echo "$name: $*" >&2; }

installed() { [[ $(dpkg-query -W -f='${Status}' "$1" 2>/dev/null) == 'install ok installed' ]]; }

toolchain_installed() {
  # One query for all: this is the whole of a run that finds its prefix.
  [[ $(dpkg-query -W -f='${Status}\n' "${toolchain[@]}" 2>/dev/null | grep -c 'install ok installed') \
    -eq ${#toolchain[@]} ]]
}

key() {
  { cat "${key_files[@]}"; dpkg-query -W -f='${Package} ${Version}\n' "${toolchain[@]}"; } |
    sha256sum | cut -c1-16
}

# --print-prefix prints the prefix's path and ends the script; with no argument, the script
# ends here when the prefix is there, and goes on to build it otherwise.
prefix_arguments() {
  if [[ ${1-} == --print-prefix ]]; then
    # Without the toolchain the key cannot be known; guessing would point at a wrong folder.
    toolchain_installed || { say "the toolchain is missing; run $0 once"; exit 1; }
    echo "$cache/$(key)"
    exit 0
  elif (($#)); then
    echo "usage: $0 [--print-prefix]" >&2
    exit 2
  fi
  if toolchain_installed && [[ -d $cache/$(key) ]]; then exit 0; fi
  [[ $EUID -eq 0 ]] || { say "needs root for apt-get"; exit 1; }
}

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

upstream_version() { printf '%s\n' "${sources[@]}" | sed -n "s/^$1=\([0-9.]*\).*/\1/p"; }

# Waits for another run of the same key, then sets prefix, work (the sources and logs) and
# stage (where the steps install, DESTDIR-style) unless the prefix is there by then: the
# script then ends. The work folder and any half-built prefix of this key are cleared first,
# so a failed earlier run cannot leak in; a failure leaves the work folder for a look.
claim_prefix() {
  local key
  key=$(key)
  prefix=$cache/$key
  mkdir -p "$cache"
  exec 9>"$cache/.lock-$key"
  if ! flock -n 9; then
    say "waiting for another run to finish"
    flock 9
  fi
  [[ -d $prefix ]] && exit 0
  jobs=$(nproc)
  work=$cache/work-$key
  stage=$prefix.tmp-$$
  rm -rf "$work" "$prefix".tmp-*
  mkdir -p "$work" "$stage"
  trap 'rm -rf "$stage"' EXIT
  started=$SECONDS
}

# Runs one build step in the background so `set -e` holds inside it, at low priority (other
# builds share this machine), its output in a log that is shown only when it fails.
step() {
  local name_of_step=$1 log=$work/$1.log step_started=$SECONDS
  shift
  say "$name_of_step ..."
  (renice -n 10 -p "$BASHPID" >/dev/null; "$@") >"$log" 2>&1 &
  if ! wait $!; then
    say "$name_of_step failed; the end of $log:"
    tail -n 40 "$log" >&2
    exit 1
  fi
  say "$name_of_step done in $((SECONDS - step_started)) s"
}

# Extracts each pinned source package, fetched by `apt-get source "$@"`, into $work/<name>.
fetch_sources() {
  local pin name version
  mkdir -p "$work/downloads"
  cd "$work/downloads"
  for pin in "${sources[@]}"; do
    name=${pin%%=*} version=${pin#*=}
    # Without --only-source, apt fetched brotli 1.0.9-2+deb12u1's files when asked for 1.0.9-2.
    apt-get -q "$@" source --only-source --download-only "$pin"
    dpkg-source -x "${name}_${version#*:}.dsc" "$work/$name"
  done
}

# Brotli with the options in the array cmake (toolchain, build type, prefix).
build_brotli() {
  local src=$work/brotli lib dest=$stage$prefix
  # Its install rules cover the shared libraries only, so the static ones are copied under
  # the names pkg-config users expect, and the .pc files filled in from its templates.
  cmake -S "$src" -B "$src/build" "${cmake[@]}" -DBROTLI_DISABLE_TESTS=ON
  cmake --build "$src/build" -j"$jobs" \
    --target brotlicommon-static brotlidec-static brotlienc-static
  mkdir -p "$dest/lib/pkgconfig" "$dest/include"
  cp -r "$src/c/include/brotli" "$dest/include/"
  for lib in brotlicommon brotlidec brotlienc; do
    cp "$src/build/lib$lib-static.a" "$dest/lib/lib$lib.a"
    sed -e "s|@prefix@|$prefix|; s|@exec_prefix@|\${prefix}|; s|@libdir@|\${prefix}/lib|" \
      -e "s|@includedir@|\${prefix}/include|; s|@PACKAGE_VERSION@|$(upstream_version brotli)|" \
      "$src/scripts/lib$lib.pc.in" >"$dest/lib/pkgconfig/lib$lib.pc"
  done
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

install_prefix() {
  publish_private_libs
  mv "$stage$prefix" "$prefix"
  rm -rf "$work"
  say "installed in $prefix after $(((SECONDS - started) / 60)) min"
}
