; The Vantorix installer: a per-user installation into the player's local programs folder,
; never elevated. tools/windows_installer.py builds it from a Windows build's application
; folder (vantorix_app.exe, WebView2's loader WebView2Loader.dll and its licence
; WebView2Loader-LICENSE.txt, any other DLL beside the shell, vtx-companion.exe, public\) and
; the list of those files, which it writes first (UTF-16 with a byte-order mark):
;   makensis -DVERSION=0.3.0 -DAPP_DIR=<folder> -DFILE_LIST=<list> -DOUTFILE=<setup.exe> vantorix.nsi
;
; Arguments, besides NSIS's own /D=FOLDER (last, unquoted):
;   /S       silent: no window; every question takes its default answer
;   /UPDATE  started by the shell's self-updater, with /D= naming the asking shell's folder:
;            no pages, only the progress, closes itself, and starts the new shell when the
;            files are in place
;
; The player's settings (%APPDATA%\com.kelmvora.vantorix) and the game's folders are never
; touched. The installer writes only into a folder that is new, empty or an installation of
; ours (it holds the file list, or it is the Uninstall key's folder with its uninstaller);
; otherwise it takes the first free "Vantorix 2", "Vantorix 3"... beside it. Updates and the
; uninstaller remove only what the list names, so a player's own files in the folder stay.

!ifndef VERSION | APP_DIR | FILE_LIST | OUTFILE
  !error "give -DVERSION=, -DAPP_DIR=, -DFILE_LIST= and -DOUTFILE="
!endif

Unicode true
Target amd64-unicode
RequestExecutionLevel user
ManifestSupportedOS all
ManifestDPIAware true
SetCompressor /SOLID lzma

!include FileFunc.nsh
!include LogicLib.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\com.kelmvora.vantorix"
!define SHORTCUT "$SMPROGRAMS\Vantorix.lnk"
; How long an update waits for the running shell to end before it asks the player:
; 30 steps of half a second.
!define WAIT_STEPS 30
; Where the WebView2 runtime records its version, per machine (64-bit Windows) and per user.
!define WEBVIEW2_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define STILL_OPEN "Vantorix sigue abierto. Cierralo y pulsa Reintentar para continuar, o Cancelar para no cambiar nada."
; The list of the installed files, in the installation folder: it marks the folder as ours.
!define FILE_LIST_NAME "vantorix-instalacion.txt"
; How many "Vantorix N" folders are tried beside a chosen folder that holds other files.
!define MAX_FOLDER_NUMBER 20
!define FILE_ATTRIBUTE_REPARSE_POINT 0x400

; The version resource needs four numbers: MAJOR.MINOR.PATCH.0 of a semantic version.
!searchreplace VERSION_CUT "${VERSION}+" "+" "-"
!searchparse /noerrors "${VERSION_CUT}" "" V_MAJOR "." V_MINOR "." V_PATCH "-"
!ifndef V_PATCH
  !error "VERSION must be a semantic version: ${VERSION}"
!endif

OutFile "${OUTFILE}"
Name "Vantorix"
Icon "${__FILEDIR__}/../../shell/icons/icon.ico"
UninstallIcon "${__FILEDIR__}/../../shell/icons/icon.ico"
InstallDir "$LOCALAPPDATA\Programs\Vantorix"
; An installed copy is updated where it is.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"

VIProductVersion "${V_MAJOR}.${V_MINOR}.${V_PATCH}.0"
VIFileVersion "${V_MAJOR}.${V_MINOR}.${V_PATCH}.0"
VIAddVersionKey /LANG=0 "ProductName" "Vantorix"
VIAddVersionKey /LANG=0 "CompanyName" "kelmvora"
VIAddVersionKey /LANG=0 "FileDescription" "Instalador de Vantorix"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "kelmvora"

; NSIS's Spanish strings for what is not set below (file errors); the texts a player meets
; on the way are the installer's own, written like the shell's.
LoadLanguageFile "${NSISDIR}/Contrib/Language files/Spanish.nlf"
Caption "Instalacion de Vantorix ${VERSION}"
UninstallCaption "Desinstalacion de Vantorix"
BrandingText "Vantorix ${VERSION}"
SubCaption 2 ": Carpeta"
SubCaption 3 ": Instalando"
SubCaption 4 ": Listo"
UninstallSubCaption 0 ": Confirmacion"
UninstallSubCaption 1 ": Desinstalando"
UninstallSubCaption 2 ": Listo"
DirText "Vantorix se instalara en esta carpeta, solo para tu usuario. Para elegir otra, pulsa Examinar." \
        "Carpeta de instalacion" "Examinar..." "Elige la carpeta de Vantorix:"
SpaceTexts "Espacio necesario: " "Espacio libre: "
MiscButtonText "< Atras" "Siguiente >" "Cancelar" "Cerrar"
InstallButtonText "Instalar"
UninstallButtonText "Desinstalar"
DetailsButtonText "Ver detalles"
CompletedText "Listo"
UninstallText "Vantorix se quitara de esta carpeta. Tus ajustes y las carpetas del juego se quedan como estan." \
              "Carpeta:"
ShowInstDetails hide
ShowUninstDetails hide

Var Update

Page directory SkipWhenUpdating
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; Sets $0 to 1 when FILE exists and cannot be opened for writing: the system refuses that
; while the program runs, so this asks exactly about the copy in this folder.
!macro SET_IF_RUNNING FILE
  ${If} ${FileExists} "${FILE}"
    ClearErrors
    FileOpen $1 "${FILE}" a
    ${If} ${Errors}
      StrCpy $0 1
    ${Else}
      FileClose $1
    ${EndIf}
  ${EndIf}
!macroend

; Waits until neither the shell nor the companion of $INSTDIR runs; after the bound the player
; is asked to close it (a silent run answers Cancelar), and Cancelar ends with nothing changed.
!macro WAIT_UNTIL_CLOSED PREFIX
  Function ${PREFIX}WaitUntilClosed
    StrCpy $2 0
    ${Do}
      StrCpy $0 0
      !insertmacro SET_IF_RUNNING "$INSTDIR\vantorix_app.exe"
      !insertmacro SET_IF_RUNNING "$INSTDIR\vtx-companion.exe"
      ${If} $0 == 0
        Return
      ${EndIf}
      ${If} $2 == 0
        DetailPrint "Esperando a que se cierre Vantorix..."
      ${EndIf}
      IntOp $2 $2 + 1
      ${If} $2 > ${WAIT_STEPS}
        MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${STILL_OPEN}" /SD IDCANCEL IDRETRY retry
        SetErrorLevel 2
        Abort "Vantorix sigue abierto: no se ha cambiado nada."
        retry:
        StrCpy $2 0
      ${EndIf}
      Sleep 500
    ${Loop}
  FunctionEnd
!macroend
!insertmacro WAIT_UNTIL_CLOSED ""
!insertmacro WAIT_UNTIL_CLOSED "un."

; Removes what the file list in $INSTDIR names: each file, then each folder (the list names
; them deepest first, ending in \) when it is empty. A line that could reach outside the
; folder or name more than one file is skipped: the list is read from the disk. So is a line
; whose way from $INSTDIR passes a folder link.
!macro REMOVE_LISTED PREFIX
  Function ${PREFIX}RemoveListed
    ClearErrors
    FileOpen $3 "$INSTDIR\${FILE_LIST_NAME}" r
    ${If} ${Errors}
      Return
    ${EndIf}
    ${Do}
      ClearErrors
      FileReadUTF16LE $3 $4
      ${If} ${Errors}
        ${Break}
      ${EndIf}
      ; The line without its line end.
      ${Do}
        StrCpy $5 $4 1 -1
        ${If} $5 != "$\r"
        ${AndIf} $5 != "$\n"
          ${Break}
        ${EndIf}
        StrCpy $4 $4 -1
      ${Loop}
      Call ${PREFIX}IsSafeListEntry
      ${If} $5 != 1
        ${Continue}
      ${EndIf}
      StrCpy $5 $4 1 -1
      ${If} $5 == "\"
        StrCpy $4 $4 -1
        StrCpy $R9 1
      ${Else}
        StrCpy $R9 0
      ${EndIf}
      Call ${PREFIX}IsLinkFreePath
      ${If} $5 != 1
        ${Continue}
      ${EndIf}
      ${If} $R9 == 1
        RMDir "$INSTDIR\$4"
      ${Else}
        Delete "$INSTDIR\$4"
      ${EndIf}
    ${Loop}
    FileClose $3
  FunctionEnd

  ; Sets $5 to 1 when no folder on the way from $INSTDIR to the list's path $4 is a reparse
  ; point (a junction or a folder's symbolic link), through which a removal would reach
  ; outside the folder; with $R9 = 1 the path names a folder, which counts as on the way
  ; (the player's link is not ours to remove). A part that cannot be read counts as a link.
  Function ${PREFIX}IsLinkFreePath
    StrCpy $5 0
    StrLen $7 $4
    StrCpy $8 0
    ${Do}
      StrCpy $6 $4 1 $8
      ${If} $6 == "\"
      ${OrIf} $8 == $7
        ${If} $8 < $7
        ${OrIf} $R9 == 1
          StrCpy $6 $4 $8
          System::Call 'kernel32::GetFileAttributesW(w "$INSTDIR\$6") i .r6'
          ${If} $6 == -1
            Return
          ${EndIf}
          IntOp $6 $6 & ${FILE_ATTRIBUTE_REPARSE_POINT}
          ${If} $6 != 0
            Return
          ${EndIf}
        ${EndIf}
      ${EndIf}
      ${If} $8 == $7
        ${Break}
      ${EndIf}
      IntOp $8 $8 + 1
    ${Loop}
    StrCpy $5 1
  FunctionEnd

  ; Sets $5 to 1 when the list's line $4 names a path inside the folder: not empty, no
  ; comment (#), no leading \, no drive or stream (:), no wildcard, no /, no "..".
  Function ${PREFIX}IsSafeListEntry
    StrCpy $5 0
    StrCpy $6 $4 1
    ${If} $6 == ""
    ${OrIf} $6 == "#"
    ${OrIf} $6 == "\"
      Return
    ${EndIf}
    StrLen $7 $4
    StrCpy $8 0
    ${DoWhile} $8 < $7
      StrCpy $6 $4 1 $8
      ${If} $6 == ":"
      ${OrIf} $6 == "*"
      ${OrIf} $6 == "?"
      ${OrIf} $6 == "/"
        Return
      ${EndIf}
      StrCpy $6 $4 2 $8
      ${If} $6 == ".."
        Return
      ${EndIf}
      IntOp $8 $8 + 1
    ${Loop}
    StrCpy $5 1
  FunctionEnd
!macroend
!insertmacro REMOVE_LISTED ""
!insertmacro REMOVE_LISTED "un."

; Sets $0 to 1 when $INSTDIR holds an installation of ours: the file list, or, from an
; installer that kept no list, the uninstaller in the folder that the Uninstall key names.
Function IsInstallation
  StrCpy $0 1
  ${If} ${FileExists} "$INSTDIR\${FILE_LIST_NAME}"
    Return
  ${EndIf}
  ReadRegStr $1 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $1 == $INSTDIR
  ${AndIf} ${FileExists} "$INSTDIR\uninstall.exe"
    Return
  ${EndIf}
  StrCpy $0 0
FunctionEnd

; Sets $0 to 1 when the installation may write into $INSTDIR: it does not exist yet, it is an
; empty folder, or it holds an installation of ours.
Function IsUsableFolder
  StrCpy $0 1
  ${IfNot} ${FileExists} "$INSTDIR"
    Return
  ${EndIf}
  Call IsInstallation
  ${If} $0 == 1
    Return
  ${EndIf}
  ; 0 for an empty folder, 1 for a folder with entries, -1 for a file.
  ${DirState} "$INSTDIR" $1
  ${If} $1 == 0
    StrCpy $0 1
  ${EndIf}
FunctionEnd

; Settles $INSTDIR: an installation of ours is updated where it is. Otherwise the installation
; gets a folder of its own, so that nothing it writes or removes meets a file of the
; player's: a chosen folder gets a Vantorix folder inside, and when that holds other files,
; the first free "Vantorix 2", "Vantorix 3"... beside it is taken.
Function ChooseFolder
  Call IsInstallation
  ${If} $0 == 1
    Return
  ${EndIf}
  ${GetFileName} "$INSTDIR" $0
  ${If} $0 != "Vantorix"
    StrCpy $INSTDIR "$INSTDIR\Vantorix"
  ${EndIf}
  StrCpy $R2 $INSTDIR
  StrCpy $R3 1
  ${Do}
    Call IsUsableFolder
    ${If} $0 == 1
      Return
    ${EndIf}
    IntOp $R3 $R3 + 1
    ${If} $R3 > ${MAX_FOLDER_NUMBER}
      MessageBox MB_OK|MB_ICONSTOP "No se puede instalar Vantorix en $R2: esa carpeta ya tiene \
          otros archivos. Elige una carpeta vacia." /SD IDOK
      SetErrorLevel 2
      Abort "Carpeta ocupada: no se ha cambiado nada."
    ${EndIf}
    StrCpy $INSTDIR "$R2 $R3"
  ${Loop}
FunctionEnd

Function .onInit
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/UPDATE" $R1
  ${IfNot} ${Errors}
    StrCpy $Update 1
  ${EndIf}
  Call CheckWebView2
FunctionEnd

; The shell cannot show its window without the WebView2 runtime, and no installer of it can
; be bundled: the player is told where to get it, and the installation goes on.
Function CheckWebView2
  ReadRegStr $0 HKLM "SOFTWARE\WOW6432Node\${WEBVIEW2_CLIENT}" "pv"
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKCU "Software\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    MessageBox MB_OK|MB_ICONINFORMATION "Vantorix necesita el componente WebView2 de Microsoft \
        (Microsoft Edge WebView2 Runtime), que no esta instalado en este equipo.$\r$\n$\r$\n\
        Descargalo gratis desde https://go.microsoft.com/fwlink/p/?LinkId=2124703 \
        (pagina oficial: https://developer.microsoft.com/microsoft-edge/webview2/) e instalalo. \
        Vantorix se instala igualmente." /SD IDOK
  ${EndIf}
FunctionEnd

Function SkipWhenUpdating
  ${If} $Update == 1
    Abort
  ${EndIf}
FunctionEnd

Section
  ${If} $Update == 1
    SetAutoClose true
  ${EndIf}
  Call ChooseFolder
  Call WaitUntilClosed
  DetailPrint "Carpeta: $INSTDIR"
  ; The previous version's files go first, so that none of them stays behind.
  Call RemoveListed

  SetOutPath "$INSTDIR"
  ; Written first: from here on the folder is known as an installation of ours.
  File "/oname=${FILE_LIST_NAME}" "${FILE_LIST}"
  File "${APP_DIR}/vantorix_app.exe"
  File "${APP_DIR}/vtx-companion.exe"
  ; WebView2's loader, which the web view loads from the shell's folder, with its licence.
  File "${APP_DIR}/*.dll"
  File "${APP_DIR}/WebView2Loader-LICENSE.txt"
  File /r "${APP_DIR}/public"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The link and the key belong to the installation that the key names: an update of another
  ; copy leaves them to it.
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $Update != 1
  ${OrIf} $0 == ""
  ${OrIf} $0 == $INSTDIR
    CreateShortcut "${SHORTCUT}" "$INSTDIR\vantorix_app.exe"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Vantorix"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "kelmvora"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\vantorix_app.exe,0"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
  ${EndIf}

  ${If} $Update == 1
    ; The old shell gave up its one-instance claim as its exit began: the new one starts as
    ; any start does.
    Exec '"$INSTDIR\vantorix_app.exe"'
  ${EndIf}
SectionEnd

Function .onInstSuccess
  ${If} $Update != 1
  ${AndIfNot} ${Silent}
    MessageBox MB_YESNO|MB_ICONQUESTION "Vantorix esta instalado. Quieres abrirlo ahora?" IDNO done
    Exec '"$INSTDIR\vantorix_app.exe"'
    done:
  ${EndIf}
FunctionEnd

Section Uninstall
  Call un.WaitUntilClosed
  ; Only what the installer wrote: a file the player put into the folder stays, and so does
  ; the folder then.
  Call un.RemoveListed
  Delete "$INSTDIR\${FILE_LIST_NAME}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  ; The link and the key belong to the installation they name (a second one may have taken
  ; them over).
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 == $INSTDIR
    Delete "${SHORTCUT}"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ${EndIf}
SectionEnd
