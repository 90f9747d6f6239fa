#!/usr/bin/env bash
# Fetches WebView2's SDK, the NuGet package Microsoft.Web.WebView2, through dotnet's own
# restore, checks the package against the digest pinned here and installs the parts the
# Windows build uses into a cache outside the clone:
#   ${VANTORIX_WEBVIEW2_SDK_CACHE:-~/.cache/vantorix/webview2-sdk}/<version>/
#     include/      WebView2.h, WebView2EnvironmentOptions.h, and EventToken.h, which sends
#                   the SDK's mixed-case include to mingw-w64's lower-case eventtoken.h
#     x64/WebView2Loader.dll   the loader that ships beside vantorix_app.exe
#     LICENSE.txt   the SDK's licence, which covers the loader
#     nupkg.sha256  the digest the package was checked against
# The folder is only ever renamed into place whole, so its presence means it is complete: the
# script then prints nothing. Nothing of it is committed.
#
#   scripts/webview2-sdk.sh              fetch unless it is there
#   scripts/webview2-sdk.sh --print-dir  print the folder's path; fetch nothing
set -euo pipefail

readonly package=Microsoft.Web.WebView2
readonly version=1.0.4314.35
# SHA-256 of microsoft.web.webview2.1.0.4314.35.nupkg as the registry served it.
readonly digest=90778deb1b77e36292828b4b5833c9255c27533f40e0ddd55891ae718944edc4

cache=${VANTORIX_WEBVIEW2_SDK_CACHE:-$HOME/.cache/vantorix/webview2-sdk}
sdk=$cache/$version

say() { echo "webview2-sdk: $*" >&2; }

if [[ ${1-} == --print-dir ]]; then
  echo "$sdk"
  exit 0
elif (($#)); then
  echo "usage: $0 [--print-dir]" >&2
  exit 2
fi

[[ -d $sdk ]] && exit 0
if ! command -v dotnet >/dev/null; then
  say "dotnet (the .NET SDK) is missing; the NuGet restore needs it"
  exit 1
fi

mkdir -p "$cache"
exec 9>"$cache/.lock"
if ! flock -n 9; then
  say "waiting for another run to finish"
  flock 9
fi
[[ -d $sdk ]] && exit 0

# A failed earlier run's half-made folder is cleared first, so it cannot leak in.
stage=$sdk.tmp-$$
rm -rf "$cache"/*.tmp-*
mkdir -p "$stage/restore"
trap 'rm -rf "$stage"' EXIT
started=$SECONDS

# PackageDownload asks the registry for exactly this package and version and nothing else;
# the packages folder is the stage's own, so no other restore's copy can answer.
cat >"$stage/restore/fetch.csproj" <<XML
<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup><TargetFramework>netstandard2.0</TargetFramework></PropertyGroup>
  <ItemGroup><PackageDownload Include="$package" Version="[$version]" /></ItemGroup>
</Project>
XML
say "fetching $package $version ..."
if ! DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1 \
  NUGET_PACKAGES="$stage/packages" \
  dotnet restore "$stage/restore/fetch.csproj" --nologo -v quiet >"$stage/restore.log" 2>&1; then
  say "the restore failed:"
  cat "$stage/restore.log" >&2
  exit 1
fi

unpacked=$stage/packages/${package,,}/$version
nupkg=$unpacked/${package,,}.$version.nupkg
actual=$(sha256sum "$nupkg" | cut -d' ' -f1)
if [[ $actual != "$digest" ]]; then
  say "$nupkg has SHA-256 $actual, not the pinned $digest"
  exit 1
fi

out=$stage/sdk
mkdir -p "$out/include" "$out/x64"
cp "$unpacked"/build/native/include/{WebView2.h,WebView2EnvironmentOptions.h} "$out/include/"
cat >"$out/include/EventToken.h" <<'H'
// WebView2.h includes "EventToken.h"; mingw-w64 names the header in lower case.
#include <eventtoken.h>
H
cp "$unpacked/build/native/x64/WebView2Loader.dll" "$out/x64/"
cp "$unpacked/LICENSE.txt" "$out/"
echo "$digest" >"$out/nupkg.sha256"
mv "$out" "$sdk"
say "installed in $sdk after $((SECONDS - started)) s"
