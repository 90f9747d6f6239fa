#!/bin/sh
# Installs Vantorix for this user only, from the folder where its Linux package was unpacked:
#   ./instalar.sh               installs, or replaces an installed copy (also while it runs)
#   ./instalar.sh --desinstalar removes the program, its menu entry and its icons
#
# Everything goes below the user's data folder, ${XDG_DATA_HOME:-~/.local/share}:
#   vantorix/app/                              the program, which its own updates replace whole
#   applications/com.kelmvora.vantorix.desktop the menu entry
#   icons/hicolor/<size>/apps/com.kelmvora.vantorix.png
# The settings (~/.config/com.kelmvora.vantorix), the game's folders and the installed mod
# are never touched. Root is refused: files that root leaves in a player's folders could not
# be replaced by the player's own updates.
set -eu

ID=com.kelmvora.vantorix
# The class of the shell's window on X11 (its title); its instance name and its Wayland
# application id are $ID, the entry's own name.
WINDOW_CLASS=Vantorix
SHELL_PROGRAM=vantorix_app
# What the package holds, and so what is copied: the package has no folder of its own, so
# the folder it was unpacked into may hold the player's own files beside it.
PACKAGE_FILES="vantorix_app vtx-companion public instalar.sh icons"
ICON_SIZES="32 128 256"
# Marks the folder as an installed copy: the program's self-update replaces only a folder that
# its marker names, by its path and inode, so that a copy of the marker marks nothing
# (shell/src/selfupdate/installation_marker.hpp reads it).
MARKER=.vantorix-instalacion
# How long a run waits for another installation or update of the same folder to end.
LOCK_WAIT_SECONDS=300

say() { printf '%s\n' "$*"; }
fail() { printf 'instalar.sh: %s\n' "$*" >&2; exit 1; }

if [ "$(id -u)" = 0 ]; then
  fail "no lo ejecutes como root ni con sudo: Vantorix se instala para tu usuario, en tu" \
    "carpeta personal, y sus actualizaciones solo pueden reemplazar archivos tuyos"
fi
[ -n "${HOME:-}" ] || fail "no se sabe cual es tu carpeta personal (HOME no esta definido)"

# A relative XDG_DATA_HOME is invalid and ignored, as the XDG base directory rules say.
case ${XDG_DATA_HOME:-} in
  /*) data=$XDG_DATA_HOME ;;
  *) data=$HOME/.local/share ;;
esac
case $data in
  *'
'*) fail "la carpeta de datos tiene un salto de linea en su nombre: $data" ;;
esac
app=$data/vantorix/app
# Installs, updates and uninstalls of the folder run one at a time: the shell's self-update
# takes the same lock (flock) on this file. Each run puts its copy together in a folder of its
# own (.app.new-XXXXXX) and sets the installed one aside under the same ending.
lock=$data/vantorix/.app.lock
staging=
entry=$data/applications/$ID.desktop
source_folder=$(cd "$(dirname "$0")" && pwd -P)

# Menu and icon caches, where their tools exist; their absence is no error. An icon cache is
# only refreshed where one exists, so that none is left to go stale later.
refresh_caches() {
  if command -v update-desktop-database >/dev/null 2>&1; then
    update-desktop-database -q "$data/applications" 2>/dev/null || true
  fi
  if [ -f "$data/icons/hicolor/icon-theme.cache" ] &&
    command -v gtk-update-icon-cache >/dev/null 2>&1; then
    gtk-update-icon-cache -q -t -f "$data/icons/hicolor" 2>/dev/null || true
  fi
  if command -v xdg-desktop-menu >/dev/null 2>&1; then
    xdg-desktop-menu forceupdate 2>/dev/null || true
  fi
}

remove_menu_entry_and_icons() {
  rm -f "$entry"
  for size in $ICON_SIZES; do
    rm -f "$data/icons/hicolor/${size}x$size/apps/$ID.png"
  done
}

# Waits for the lock that any other installation, update or uninstallation of the folder
# holds, then holds it until the script ends (descriptor 9).
lock_installation() {
  command -v flock >/dev/null 2>&1 ||
    fail "no se encuentra flock (del paquete util-linux), que evita dos instalaciones a la vez"
  while :; do
    mkdir -p "$data/vantorix"
    exec 9>>"$lock"
    if ! flock -n 9; then
      say "Otra instalacion o actualizacion de Vantorix esta en curso; esperando a que termine..."
      flock -w "$LOCK_WAIT_SECONDS" 9 ||
        fail "otra instalacion o actualizacion de Vantorix sigue en curso tras $LOCK_WAIT_SECONDS s; vuelve a intentarlo cuando termine"
    fi
    # An uninstallation removes the lock file as it ends: a lock on a removed file keeps
    # nobody out, so a new one is taken.
    if [ ! -e "/proc/$$/fd/9" ] || [ "$lock" -ef "/proc/$$/fd/9" ]; then return 0; fi
  done
}

# A copy left set aside by an interrupted run goes back first, so that the folder is never
# lost; then what interrupted runs left (of earlier versions too, .app.new and .app.old) goes.
# Under the lock, no run that is still going owns any of them.
clear_interrupted() {
  for aside in "$data/vantorix"/.app.old*; do
    if [ ! -e "$app" ] && [ -d "$aside" ]; then mv -T "$aside" "$app"; fi
  done
  rm -rf "$data/vantorix"/.app.new* "$data/vantorix"/.app.old*
}

uninstall() {
  lock_installation
  clear_interrupted
  remove_menu_entry_and_icons
  rm -rf "$app"
  rm -f "$lock"
  rmdir "$data/vantorix" 2>/dev/null || true
  refresh_caches 9>&-
  say "Vantorix se ha desinstalado. Tus ajustes, las carpetas del juego y el mod se quedan como estan."
}

# The shared libraries that the programs need (and nothing else: the build's tests compare
# this list with the programs), each with the package that brings it on Debian and Ubuntu,
# Fedora and Arch Linux. Debian 13 and Ubuntu 24.04 renamed some of them (libssl3t64, ...);
# their new packages provide the old names, which apt then installs.
# soname                        apt                         dnf                   pacman
LIBRARIES='
libwebkit2gtk-4.1.so.0          libwebkit2gtk-4.1-0         webkit2gtk4.1         webkit2gtk-4.1
libjavascriptcoregtk-4.1.so.0   libjavascriptcoregtk-4.1-0  javascriptcoregtk4.1  webkit2gtk-4.1
libsoup-3.0.so.0                libsoup-3.0-0               libsoup3              libsoup3
libgtk-3.so.0                   libgtk-3-0                  gtk3                  gtk3
libgdk-3.so.0                   libgtk-3-0                  gtk3                  gtk3
libpango-1.0.so.0               libpango-1.0-0              pango                 pango
libpangocairo-1.0.so.0          libpangocairo-1.0-0         pango                 pango
libpangoft2-1.0.so.0            libpangoft2-1.0-0           pango                 pango
libfontconfig.so.1              libfontconfig1              fontconfig            fontconfig
libxkbcommon.so.0               libxkbcommon0               libxkbcommon          libxkbcommon
libcairo.so.2                   libcairo2                   cairo                 cairo
libgdk_pixbuf-2.0.so.0          libgdk-pixbuf-2.0-0         gdk-pixbuf2           gdk-pixbuf2
libgobject-2.0.so.0             libglib2.0-0                glib2                 glib2
libglib-2.0.so.0                libglib2.0-0                glib2                 glib2
libgio-2.0.so.0                 libglib2.0-0                glib2                 glib2
libX11.so.6                     libx11-6                    libX11                libx11
libcurl.so.4                    libcurl4                    libcurl               curl
libssl.so.3                     libssl3                     openssl-libs          openssl
libcrypto.so.3                  libssl3                     openssl-libs          openssl
libz.so.1                       zlib1g                      zlib                  zlib
libstdc++.so.6                  libstdc++6                  libstdc++             gcc-libs
libgcc_s.so.1                   libgcc-s1                   libgcc                gcc-libs
libm.so.6                       libc6                       glibc                 glibc
libc.so.6                       libc6                       glibc                 glibc
'

# The libraries that the programs lack, asked of the dynamic loader (which also sees what
# those libraries need in turn): on a system without one of them nothing is installed.
check_libraries() {
  command -v ldd >/dev/null 2>&1 || fail "no se encuentra ldd, que comprueba las bibliotecas"
  missing=$(for program in "$source_folder/$SHELL_PROGRAM" "$source_folder/vtx-companion"; do
    LC_ALL=C ldd "$program" 2>/dev/null | sed -n 's/^[[:space:]]*\([^[:space:]]*\) => not found.*/\1/p'
  done | sort -u)
  [ -z "$missing" ] && return 0
  {
    say "instalar.sh: faltan bibliotecas que Vantorix necesita, asi que no se ha instalado nada:"
    for library in $missing; do say "  $library"; done
    install_line "$missing"
    say "Instalalas y vuelve a ejecutar ./instalar.sh."
  } >&2
  exit 1
}

# How this system's package manager installs the libraries of the list among $1; nothing on
# a system that is none of these, or for libraries that the list does not know.
install_line() {
  [ -r /etc/os-release ] || return 0
  # shellcheck disable=SC1091
  case $(. /etc/os-release && echo " ${ID:-} ${ID_LIKE:-} ") in
    *" debian "* | *" ubuntu "*) column=2 system="Debian o Ubuntu" command="sudo apt install" ;;
    *" fedora "*) column=3 system=Fedora command="sudo dnf install" ;;
    *" arch "*) column=4 system="Arch Linux" command="sudo pacman -S --needed" ;;
    *) return 0 ;;
  esac
  packages=$(printf '%s\n' "$LIBRARIES" | awk -v wanted="$1" -v column="$column" '
    BEGIN { n = split(wanted, list, "\n"); for (i = 1; i <= n; i++) missing[list[i]] = 1 }
    NF >= 4 && ($1 in missing) && !seen[$column]++ { printf "%s ", $column }')
  [ -n "$packages" ] || return 0
  say "En $system se instalan con:"
  say "  $command ${packages% }"
}

# An argument of the desktop entry's Exec key: quoted, with the characters that are special
# inside the quotes escaped, then the escapes of a string value (a backslash doubled), and %
# doubled for the field codes.
exec_value() {
  printf '"%s"' "$(printf '%s' "$1" | sed -e 's/[\\"`$]/\\&/g')" | sed -e 's/\\/\\\\/g' -e 's/%/%%/g'
}

# The Exec key for the program at $1. GLib checks that the program exists before it undoes
# the %% escape, so a path with a % is handed to /bin/sh as an argument, where the escape
# is undone, and never stands as the program itself.
exec_line() {
  case $1 in
    *%*) say "/bin/sh -c $(exec_value 'exec "$0"') $(exec_value "$1")" ;;
    *) exec_value "$1" ;;
  esac
}

write_menu_entry() {
  mkdir -p "$data/applications"
  cat >"$entry.tmp" <<EOF
[Desktop Entry]
Type=Application
Version=1.4
Name=Vantorix
GenericName=Companion de Project Zomboid
Comment=Mantiene el mod Vantorix al dia y muestra el panel del companion
Exec=$(exec_line "$app/$SHELL_PROGRAM")
Icon=$ID
Terminal=false
Categories=Game;
Keywords=Project Zomboid;mod;Zomboid;
StartupWMClass=$WINDOW_CLASS
EOF
  mv -f "$entry.tmp" "$entry"
}

install_icons() {
  for size in $ICON_SIZES; do
    folder=$data/icons/hicolor/${size}x$size/apps
    mkdir -p "$folder"
    cp "$app/icons/$size.png" "$folder/$ID.png.tmp"
    mv -f "$folder/$ID.png.tmp" "$folder/$ID.png"
  done
}

install() {
  for name in $PACKAGE_FILES; do
    [ -e "$source_folder/$name" ] || fail "falta $name junto a instalar.sh: descomprime de nuevo el paquete de Vantorix"
  done
  check_libraries
  command -v diff >/dev/null 2>&1 ||
    fail "no se encuentra diff (del paquete diffutils), que comprueba la copia"

  lock_installation
  clear_interrupted

  # The new copy is put together beside the installed one and then renamed into place: a
  # running copy keeps its files, and a failure on the way leaves the installed copy whole.
  staging=$(mktemp -d "$data/vantorix/.app.new-XXXXXX")
  aside=$data/vantorix/.app.old-${staging##*.app.new-}
  chmod "$(umask -S)" "$staging"
  for name in $PACKAGE_FILES; do
    cp -R "$source_folder/$name" "$staging/"
  done
  # Nothing incomplete replaces the installed copy.
  for name in $PACKAGE_FILES; do
    diff -r -q "$source_folder/$name" "$staging/$name" >/dev/null ||
      fail "la copia de $name no ha quedado completa; la instalada sigue como estaba"
  done
  # The marker names the folder that the staging folder becomes (a rename keeps the inode).
  printf '%s\ncarpeta=%s\ninodo=%s\n' \
    "Carpeta instalada por instalar.sh; las actualizaciones de Vantorix la reemplazan entera." \
    "$(cd "$data/vantorix" && pwd -P)/app" "$(stat -c %i "$staging")" >"$staging/$MARKER"
  if [ -e "$app" ]; then
    mv -T "$app" "$aside"
    if ! mv -T "$staging" "$app"; then
      mv -T "$aside" "$app"
      fail "no se pudo poner la copia nueva en su sitio; la instalada sigue como estaba"
    fi
    rm -rf "$aside"
  else
    mv -T "$staging" "$app"
  fi

  install_icons
  write_menu_entry
  refresh_caches 9>&-
  say "Vantorix esta instalado en $app."
  say "Abrelo desde el menu de aplicaciones. Para desinstalarlo: \"$app/instalar.sh\" --desinstalar"
}

# A run cut off removes its own staging folder (once renamed into place, none is left).
trap '[ -z "$staging" ] || rm -rf "$staging"' EXIT
trap 'exit 1' HUP INT TERM

case ${1:-} in
  "") install ;;
  --desinstalar) uninstall ;;
  *) fail "opcion desconocida: $1 (usa ./instalar.sh o ./instalar.sh --desinstalar)" ;;
esac
