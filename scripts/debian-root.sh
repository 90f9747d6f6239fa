#!/usr/bin/env bash
# Makes a Debian 13 (trixie) root for the end-to-end test of the released Linux package, in a
# cache outside the clone:
#   ${VANTORIX_ROOTS_CACHE:-~/.cache/vantorix/roots}/trixie-<key>
# A minimal system (debootstrap's minbase) into which apt then installs, as a player would,
# the packages that packaging/linux/instalar.sh names for Debian, plus what the test itself
# runs: Xvfb, the session and accessibility buses, Python with the AT-SPI bindings, unzip and
# a font. apt's lists stay in the root, so the test can ask apt about package names there.
# <key> hashes this file and those package names. The root is only ever renamed into place
# whole, so its presence means it is complete: the script then prints nothing.
#
#   scripts/debian-root.sh                build the root unless it is there
#   scripts/debian-root.sh --print-path   print the root's path; build nothing
set -euo pipefail

readonly suite=trixie
readonly test_packages=(xvfb dbus at-spi2-core python3 python3-gi gir1.2-atspi-2.0 unzip
  fonts-dejavu-core)

self=$(readlink -f "${BASH_SOURCE[0]}")
repo=$(dirname "$(dirname "$self")")
cache=${VANTORIX_ROOTS_CACHE:-$HOME/.cache/vantorix/roots}

say() { echo "debian-root: $*" >&2; }

# The Debian column of instalar.sh's list of libraries.
runtime_packages() {
  sed -n "/^LIBRARIES='$/,/^'$/p" "$repo/packaging/linux/instalar.sh" |
    awk 'NF >= 4 { print $2 }' | sort -u
}

key() {
  { cat "$self"; runtime_packages; } | sha256sum | cut -c1-16
}

root=$cache/$suite-$(key)
if [[ ${1-} == --print-path ]]; then
  echo "$root"
  exit 0
elif (($#)); then
  echo "usage: $0 [--print-path]" >&2
  exit 2
fi
[[ -d $root ]] && exit 0

[[ $EUID -eq 0 ]] || { say "needs root for debootstrap"; exit 1; }
export DEBIAN_FRONTEND=noninteractive
for tool in debootstrap debian-archive-keyring; do
  if [[ $(dpkg-query -W -f='${Status}' "$tool" 2>/dev/null) != 'install ok installed' ]]; then
    say "installing $tool"
    apt-get -qq -o DPkg::Lock::Timeout=600 update
    apt-get -qq -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "$tool" >/dev/null
  fi
done

mkdir -p "$cache"
exec 9>"$cache/.lock"
if ! flock -n 9; then
  say "waiting for another run to finish"
  flock 9
fi
[[ -d $root ]] && exit 0

# The archive that serves this machine its Debian packages, as apt itself reads its sources.
mirror=$(apt-get indextargets --format '$(REPO_URI)' 'Origin: Debian' 'Label: Debian' \
  'Target-Of: deb' 'Identifier: Packages' | head -n1)
[[ -n $mirror ]] || { say "apt knows no Debian archive here (run apt-get update)"; exit 1; }

# A half-made root is cleared first, so a failed earlier run cannot leak in.
stage=$root.tmp-$$
rm -rf "$cache"/*.tmp-*
log=$cache/$suite.log
trap 'rm -rf "$stage"' EXIT
started=$SECONDS
say "debootstrap $suite from $mirror (log: $log) ..."
if ! nice debootstrap --variant=minbase "$suite" "$stage" "$mirror" >"$log" 2>&1; then
  tail -n 30 "$log" >&2
  exit 1
fi
say "installing the runtime and test packages ..."
mapfile -t runtime < <(runtime_packages)
# apt and the packages' scripts see a /proc and /dev of this mount namespace only, which
# ends with them.
if ! unshare --mount bash -c '
    root=$1
    shift
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev"
    exec nice chroot "$root" sh -c "apt-get -q update &&
      apt-get -q install -y --no-install-recommends \"\$@\" && apt-get clean" sh "$@"' \
    bash "$stage" "${runtime[@]}" "${test_packages[@]}" >>"$log" 2>&1; then
  tail -n 30 "$log" >&2
  exit 1
fi
mv "$stage" "$root"
say "made $root in $((SECONDS - started)) s"
