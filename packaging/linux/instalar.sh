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
# Marks the folder as an installed copy: the program's self-update replaces only such a folder.
MARKER=.vantorix-instalacion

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
staging=$data/vantorix/.app.new
aside=$data/vantorix/.app.old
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

# A copy left set aside by an interrupted installation or update goes back first, so that the
# folder is never lost.
restore_interrupted() {
  if [ ! -e "$app" ] && [ -d "$aside" ]; then mv "$aside" "$app"; fi
}

uninstall() {
  restore_interrupted
  remove_menu_entry_and_icons
  rm -rf "$app" "$staging" "$aside"
  rmdir "$data/vantorix" 2>/dev/null || true
  refresh_caches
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
libnotify.so.4                  libnotify4                  libnotify             libnotify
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

# A value of the desktop entry's Exec key: the path quoted, with the characters that are
# special inside the quotes escaped, then the escapes of a string value (a backslash doubled),
# and % doubled for the field codes.
exec_value() {
  printf '"%s"' "$(printf '%s' "$1" | sed -e 's/[\\"`$]/\\&/g')" | sed -e 's/\\/\\\\/g' -e 's/%/%%/g'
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
Exec=$(exec_value "$app/$SHELL_PROGRAM")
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

  # The new copy is put together beside the installed one and then renamed into place: a
  # running copy keeps its files, and a failure on the way leaves the installed copy whole.
  mkdir -p "$data/vantorix"
  restore_interrupted
  rm -rf "$staging" "$aside"
  mkdir "$staging"
  for name in $PACKAGE_FILES; do
    cp -R "$source_folder/$name" "$staging/"
  done
  say "Carpeta instalada por instalar.sh; las actualizaciones de Vantorix la reemplazan entera." \
    >"$staging/$MARKER"
  if [ -e "$app" ]; then
    mv "$app" "$aside"
    if ! mv "$staging" "$app"; then
      mv "$aside" "$app"
      fail "no se pudo poner la copia nueva en su sitio; la instalada sigue como estaba"
    fi
    rm -rf "$aside"
  else
    mv "$staging" "$app"
  fi

  install_icons
  write_menu_entry
  refresh_caches
  say "Vantorix esta instalado en $app."
  say "Abrelo desde el menu de aplicaciones. Para desinstalarlo: \"$app/instalar.sh\" --desinstalar"
}

case ${1:-} in
  "") install ;;
  --desinstalar) uninstall ;;
  *) fail "opcion desconocida: $1 (usa ./instalar.sh o ./instalar.sh --desinstalar)" ;;
esac
