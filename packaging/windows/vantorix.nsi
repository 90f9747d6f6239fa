; The Vantorix installer: a per-user installation into the player's local programs folder,
; never elevated. tools/windows_installer.py builds it from a Windows build's application
; folder (vantorix_app.exe, vtx-companion.exe, public\ and any DLL beside the shell):
;   makensis -DVERSION=0.3.0 -DAPP_DIR=<folder> -DOUTFILE=<setup.exe> vantorix.nsi
;
; Arguments, besides NSIS's own /D=FOLDER (last, unquoted):
;   /S       silent: no window; every question takes its default answer
;   /UPDATE  started by the shell's self-updater: no pages, only the progress, closes itself,
;            and starts the new shell when the files are in place
;
; The player's settings (%APPDATA%\com.kelmvora.vantorix) and the game's folders are never
; touched: only the files listed here, in the installation folder, the Start-menu link and
; the Uninstall key are written or removed.

!ifndef VERSION | APP_DIR | OUTFILE
  !error "give -DVERSION=, -DAPP_DIR= and -DOUTFILE="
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
  ; The installation always has a folder of its own, so that replacing public\ and removing
  ; the DLLs never meet a file of the player's: a chosen folder gets a Vantorix folder inside.
  ${GetFileName} "$INSTDIR" $0
  ${If} $0 != "Vantorix"
    StrCpy $INSTDIR "$INSTDIR\Vantorix"
  ${EndIf}
  Call WaitUntilClosed

  SetOutPath "$INSTDIR"
  File "${APP_DIR}/vantorix_app.exe"
  File "${APP_DIR}/vtx-companion.exe"
  ; What the web view needs beside the shell in builds that have it (WebView2Loader.dll).
  !pragma warning push
  !pragma warning disable 7010 ; no DLL in this build
  File /nonfatal "${APP_DIR}/*.dll"
  !pragma warning pop
  ; Replaced whole, so that no file of an older version stays behind.
  RMDir /r "$INSTDIR\public"
  File /r "${APP_DIR}/public"
  WriteUninstaller "$INSTDIR\uninstall.exe"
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

  ${If} $Update == 1
    ; Marks the start as the update's restart: the new shell waits for the old one to let go
    ; of its one-instance lock instead of handing over to it (shell/src/lib/app_identity.hpp).
    System::Call 'Kernel32::SetEnvironmentVariable(t "VANTORIX_RESTART", t "1")'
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
  Delete "$INSTDIR\vantorix_app.exe"
  Delete "$INSTDIR\vtx-companion.exe"
  Delete "$INSTDIR\*.dll"
  RMDir /r "$INSTDIR\public"
  Delete "$INSTDIR\uninstall.exe"
  ; Only when empty: a folder the player chose may hold files of their own.
  RMDir "$INSTDIR"
  Delete "${SHORTCUT}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
