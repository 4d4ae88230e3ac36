; Pindrel's executable installer: one user's copy under %LOCALAPPDATA%\Programs\Pindrel, no
; administrator. Built by makensis from the build tree (app/win32.cmake):
;   makensis -DVERSION=<x.y.z> -DPINDREL_EXE=<Pindrel.exe> -DPINDREL_ICO=<pindrel.ico>
;            -DOUTFILE=<setup.exe> pindrel.nsi
; with the copy of Pindrel.exe that tools/mark_installer.py marked "nsis": the installed app then
; asks the update feed for this installer's package.
;
; The updater starts it as <setup.exe> /P|/S /UPDATE [/R] /ARGS <the app's own arguments>:
;   /P       passive: the progress page only, nothing asked
;   /S       quiet: nothing shown (makensis's own switch)
;   /UPDATE  over an installed copy: no pages; a Start-menu shortcut the user removed stays so
;   /R       start the installed app afterwards
;   /ARGS    the rest of the command line, exactly as written, is the app's command line
; Every run first asks a running Pindrel to end and waits for it.
; NSIS itself also reads a lone "/S", "/NCRC" or "/D=…" anywhere on the line, the app's
; arguments included; the app's own arguments are none or --minimized.

Unicode true
Target amd64-unicode

!ifndef VERSION | PINDREL_EXE | PINDREL_ICO | OUTFILE | WEBVIEW2_LOADER
  !error "define VERSION, PINDREL_EXE, PINDREL_ICO, WEBVIEW2_LOADER and OUTFILE"
!endif

!define PRODUCT "Pindrel"
!define IDENTIFIER "com.pindrel.desktop"
!define PUBLISHER "Pindrel"
!define DESCRIPTION "Pindrel desktop app: the workspace in its own window, with a tray icon"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFIER}"
; Start at login, as the app registers it (app/src/platform/win32/registry_autostart.cpp).
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define APPROVED_KEY "Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run"
; What the running app holds (app/src/platform/win32/single_instance.cpp, win32_backend.cpp).
!define APP_MUTEX "${IDENTIFIER}-sim"
!define APP_TASKS_CLASS "Pindrel.Tasks"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
; An update goes where the last install went.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
SetCompressor /SOLID lzma
ManifestDPIAware true
ShowInstDetails nevershow
ShowUninstDetails nevershow
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} ${VERSION} setup"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${PUBLISHER}"

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"

!define MUI_ICON "${PINDREL_ICO}"
!define MUI_UNICON "${PINDREL_ICO}"

Var Passive       ; 1 with /P
Var Update        ; 1 with /UPDATE
Var Relaunch      ; 1 with /R
Var AppArguments  ; what followed /ARGS, verbatim
Var Installed     ; where an earlier install went, "" for none

!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipUnlessAsking
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipUnlessAsking
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_FUNCTION StartApp
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; Reads the switches from the process's own command line: the installer's $CMDLINE is cut
; short at a " /D=", which may be among the app's arguments.
Function ReadSwitches
  System::Call 'kernel32::GetCommandLineW() w .r0'
  StrLen $1 $0
  StrCpy $2 0
  ; The program's own path, quoted or not.
  StrCpy $3 $0 1
  ${If} $3 == '"'
    StrCpy $2 1
    ${Do}
      ${IfThen} $2 >= $1 ${|} ${ExitDo} ${|}
      StrCpy $3 $0 1 $2
      IntOp $2 $2 + 1
      ${IfThen} $3 == '"' ${|} ${ExitDo} ${|}
    ${Loop}
  ${EndIf}
  ${Do}
    ${IfThen} $2 >= $1 ${|} ${ExitDo} ${|}
    StrCpy $3 $0 1 $2
    ${IfThen} $3 == " " ${|} ${ExitDo} ${|}
    ${IfThen} $3 == "$\t" ${|} ${ExitDo} ${|}
    IntOp $2 $2 + 1
  ${Loop}
  ; Then one switch after another, up to /ARGS.
  ${Do}
    ${Do}
      ${IfThen} $2 >= $1 ${|} ${ExitDo} ${|}
      StrCpy $3 $0 1 $2
      ${If} $3 != " "
      ${AndIf} $3 != "$\t"
        ${ExitDo}
      ${EndIf}
      IntOp $2 $2 + 1
    ${Loop}
    ${IfThen} $2 >= $1 ${|} ${ExitDo} ${|}
    StrCpy $4 $2
    ${Do}
      ${IfThen} $4 >= $1 ${|} ${ExitDo} ${|}
      StrCpy $3 $0 1 $4
      ${IfThen} $3 == " " ${|} ${ExitDo} ${|}
      ${IfThen} $3 == "$\t" ${|} ${ExitDo} ${|}
      IntOp $4 $4 + 1
    ${Loop}
    IntOp $5 $4 - $2
    StrCpy $3 $0 $5 $2
    StrCpy $2 $4
    ${If} $3 == "/P"
      StrCpy $Passive 1
    ${ElseIf} $3 == "/UPDATE"
      StrCpy $Update 1
    ${ElseIf} $3 == "/R"
      StrCpy $Relaunch 1
    ${ElseIf} $3 == "/ARGS"
      ; One separating space; everything after it is the app's, untouched.
      IntOp $2 $2 + 1
      StrCpy $AppArguments $0 "" $2
      ${ExitDo}
    ${EndIf}
  ${Loop}
FunctionEnd

; Asks a running Pindrel to end, as the session's end would (its task window leaves on
; WM_ENDSESSION), and waits until its one-instance mutex is gone: up to 10 s, then the process
; is ended by force; up to 15 s in all. The updater's own process is already ending by itself.
!macro END_RUNNING_APP un
Function ${un}EndRunningApp
  StrCpy $R0 0
  ${Do}
    System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${APP_MUTEX}") p .r1'
    System::Call 'user32::FindWindowW(w "${APP_TASKS_CLASS}", p 0) p .r0'
    ${If} $1 P= 0
    ${AndIf} $0 P= 0
      ${ExitDo}
    ${EndIf}
    ${If} $1 P<> 0
      System::Call 'kernel32::CloseHandle(p r1)'
    ${EndIf}
    ${If} $0 P<> 0
      IntOp $2 $R0 % 20
      ${If} $2 = 0
        DetailPrint "Asking ${PRODUCT} to end"
        ; WM_QUERYENDSESSION, then WM_ENDSESSION(TRUE, ENDSESSION_CLOSEAPP)
        System::Call 'user32::SendMessageTimeoutW(p r0, i 0x11, p 0, p 1, i 2, i 2000, *p .r3)'
        System::Call 'user32::SendMessageTimeoutW(p r0, i 0x16, p 1, p 1, i 2, i 2000, *p .r3)'
      ${EndIf}
      ${If} $R0 = 100
        DetailPrint "Ending ${PRODUCT}"
        System::Call 'user32::GetWindowThreadProcessId(p r0, *i .r4)'
        ; PROCESS_TERMINATE | SYNCHRONIZE
        System::Call 'kernel32::OpenProcess(i 0x00100001, i 0, i r4) p .r5'
        ${If} $5 P<> 0
          System::Call 'kernel32::TerminateProcess(p r5, i 1)'
          System::Call 'kernel32::WaitForSingleObject(p r5, i 5000)'
          System::Call 'kernel32::CloseHandle(p r5)'
        ${EndIf}
      ${EndIf}
    ${EndIf}
    ${IfThen} $R0 >= 150 ${|} ${ExitDo} ${|}
    Sleep 100
    IntOp $R0 $R0 + 1
  ${Loop}
FunctionEnd
!macroend
!insertmacro END_RUNNING_APP ""
!insertmacro END_RUNNING_APP "un."

Function .onInit
  StrCpy $Passive 0
  StrCpy $Update 0
  StrCpy $Relaunch 0
  StrCpy $AppArguments ""
  ReadRegStr $Installed HKCU "${UNINSTALL_KEY}" "InstallLocation"
  Call ReadSwitches
FunctionEnd

; The directory and finish pages are for a person installing by hand.
Function SkipUnlessAsking
  ${If} $Passive = 1
  ${OrIf} $Update = 1
  ${OrIf} $Relaunch = 1
    Abort
  ${EndIf}
FunctionEnd

Function StartApp
  Exec '"$INSTDIR\${PRODUCT}.exe" $AppArguments'
FunctionEnd

Section "${PRODUCT}"
  ${If} $Passive = 1
    SetAutoClose true
  ${EndIf}
  Call EndRunningApp

  SetOutPath "$INSTDIR"
  File "/oname=${PRODUCT}.exe" "${PINDREL_EXE}"
  ; The web view's loader, which the program takes from its own folder only.
  File "/oname=WebView2Loader.dll" "${WEBVIEW2_LOADER}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; An update over an installed copy keeps the user's choice: a shortcut they removed stays
  ; removed.
  ${If} $Update = 0
  ${OrIf} $Installed == ""
  ${OrIf} ${FileExists} "$SMPROGRAMS\${PRODUCT}.lnk"
    CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${PRODUCT}.exe" "" \
                   "$INSTDIR\${PRODUCT}.exe" 0 SW_SHOWNORMAL "" "${DESCRIPTION}"
  ${EndIf}

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Comments" "${DESCRIPTION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PRODUCT}.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0

  ${If} $Relaunch = 1
    Call StartApp
  ${EndIf}
SectionEnd

Section "Uninstall"
  Call un.EndRunningApp
  ; The user's settings (%APPDATA%\com.pindrel.desktop) stay: a later install finds them.
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$INSTDIR\${PRODUCT}.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\uninstall.exe"
  ; Start at login would name a program that is gone.
  DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
  DeleteRegValue HKCU "${APPROVED_KEY}" "${PRODUCT}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; Last: the folder gone says the uninstall is done. Files of the user's own keep it.
  RMDir "$INSTDIR"
SectionEnd
