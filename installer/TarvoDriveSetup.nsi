; TarvoDriveSetup.exe: installs Tarvo Drive for the current Windows user, with rclone.exe beside
; it and WinFsp when it is missing, and registers an uninstaller. scripts/dist builds it:
;
;   makensis -DVERSION=0.1.4 -DSTAGE=DIR -DUNINSTALL_LIST=FILE -DWINFSP_MSI=FILE -DICON=FILE
;            -DPICTURE=FILE -DABOUT_URL=URL -DHELP_URL=URL -DOUT_FILE=FILE
;            [-DSIGN_UNINSTALLER="cmd %1" -DSIGN_INSTALLER="cmd %1"] TarvoDriveSetup.nsi
;
; STAGE holds what is installed (tarvo_drive.exe, signal_helper.exe, rclone.exe, LEIA-ME.txt,
; licenses\); UNINSTALL_LIST deletes the licence files, which the build lists. PICTURE is the
; welcome and finish pages' picture, a 164 x 314 BMP drawn at build time beside the icon;
; ABOUT_URL and HELP_URL go into the Uninstall entry.
;
; It reads Inno Setup's switches, which the program's updater passes:
;   /SILENT, /VERYSILENT   no pages; every message box takes its default answer unseen, and
;                          a running Tarvo Drive is waited for 15 s before the installer refuses
;   /SUPPRESSMSGBOXES      accepted: a silent run shows no message box anyway
;   /NORESTART             never restarts Windows, nor offers to
;   /RESTARTEXITCODE=N     exit code N when Windows must restart to finish (WinFsp's driver)
;   /SP-, /NOCLOSEAPPLICATIONS, /NORESTARTAPPLICATIONS
;                          accepted: there is no start prompt, and no other program is closed or
;                          started again; a running Tarvo Drive makes the installer refuse
; Other switches are ignored. Exit codes: 0 installed; 1 cancelled by the user; 2 stopped (a
; file could not be written); 10 Tarvo Drive is running, or one of its program files is in use;
; 11 WinFsp could not be installed; N of /RESTARTEXITCODE=N.

!ifndef VERSION | STAGE | UNINSTALL_LIST | WINFSP_MSI | ICON | PICTURE | ABOUT_URL | HELP_URL | OUT_FILE
    !error "VERSION, STAGE, UNINSTALL_LIST, WINFSP_MSI, ICON, PICTURE, ABOUT_URL, HELP_URL and OUT_FILE must be defined"
!endif

Unicode true
; The program is 64-bit only, and so is the installer.
Target amd64-unicode
RequestExecutionLevel user
ManifestDPIAware true
SetCompressor /SOLID lzma
; A file that cannot be written stops the installation: skipping it would mix two versions.
AllowSkipFiles off

!define PRODUCT "Tarvo Drive"
!define PUBLISHER "Tarvo"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\TarvoDrive"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define RUN_VALUE "TarvoDrive"
; Held by a running Tarvo Drive of this Windows session.
!define INSTANCE_MUTEX "Local\TarvoDrive"
!define EXIT_PROGRAM_RUNNING 10
!define EXIT_WINFSP_FAILED 11

Name "${PRODUCT}"
OutFile "${OUT_FILE}"
; Per user: no elevation, so the updater's silent run needs no prompt.
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh
!include WordFunc.nsh

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
; Our own picture, drawn at build time like the icon, on both programs' first and last pages.
!define MUI_WELCOMEFINISHPAGE_BITMAP "${PICTURE}"
!define MUI_UNWELCOMEFINISHPAGE_BITMAP "${PICTURE}"

; The version already installed, if any, and what the welcome page says of it (empty when
; nothing is installed). Used by the texts below.
Var InstalledVersion
Var InstalledNote

!define MUI_WELCOMEPAGE_TEXT "$InstalledNote$(TEXT_WELCOME)"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TITLE "$(TEXT_INSTALLED_TITLE)"
!define MUI_FINISHPAGE_RUN "$INSTDIR\tarvo_drive.exe"
!define MUI_FINISHPAGE_RUN_TEXT "$(TEXT_RUN_NOW)"
!define MUI_PAGE_CUSTOMFUNCTION_PRE FinishPagePre
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!define MUI_FINISHPAGE_TITLE "$(TEXT_REMOVED_TITLE)"
!define MUI_FINISHPAGE_TEXT "$(TEXT_DATA_KEPT)"
!insertmacro MUI_UNPAGE_FINISH

!insertmacro MUI_LANGUAGE "PortugueseBR"
!include "${__FILEDIR__}\texts.nsh"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_PORTUGUESEBR} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_PORTUGUESEBR} "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_PORTUGUESEBR} "FileDescription" "Instalador do ${PRODUCT}"
VIAddVersionKey /LANG=${LANG_PORTUGUESEBR} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_PORTUGUESEBR} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_PORTUGUESEBR} "LegalCopyright" "${PUBLISHER}"

; Authenticode: the uninstaller is signed before it is packed into the installer.
!ifdef SIGN_UNINSTALLER
    !uninstfinalize '${SIGN_UNINSTALLER}' = 0
!endif
!ifdef SIGN_INSTALLER
    !finalize '${SIGN_INSTALLER}' = 0
!endif

Var NoRestart
Var RestartExitCode
Var RestartNeeded

; Whether the switch stands alone on the command line ("/SILENT", not "/SILENTX"); sets $R0 to
; 1 or 0.
!macro SWITCH_GIVEN PARAMETERS NAME
    ClearErrors
    ${GetOptions} "${PARAMETERS}" "${NAME}" $R1
    ${If} ${Errors}
    ${OrIf} $R1 != ""
        StrCpy $R0 0
    ${Else}
        StrCpy $R0 1
    ${EndIf}
!macroend

!macro READ_SWITCHES UN
Function ${UN}ReadSwitches
    Push $R0
    Push $R1
    Push $R2
    ${GetParameters} $R2
    !insertmacro SWITCH_GIVEN $R2 "/SILENT"
    ${If} $R0 = 1
        SetSilent silent
    ${EndIf}
    !insertmacro SWITCH_GIVEN $R2 "/VERYSILENT"
    ${If} $R0 = 1
        SetSilent silent
    ${EndIf}
    !insertmacro SWITCH_GIVEN $R2 "/NORESTART"
    StrCpy $NoRestart $R0
    StrCpy $RestartExitCode ""
    ClearErrors
    ${GetOptions} $R2 "/RESTARTEXITCODE=" $R1
    ${IfNot} ${Errors}
        ; Only a plain decimal number counts.
        IntOp $R0 $R1 + 0
        ${If} "$R0" == "$R1"
            StrCpy $RestartExitCode $R1
        ${EndIf}
    ${EndIf}
    Pop $R2
    Pop $R1
    Pop $R0
FunctionEnd
!macroend
!insertmacro READ_SWITCHES ""
!insertmacro READ_SWITCHES "un."

; A silent run waits this many half seconds for the program to end before it refuses: the
; updater starts the installer as soon as the program's process has ended, and Windows may
; still hold its files a moment longer.
!define SILENT_WAIT_STEPS 30

; Refuses to go on while Tarvo Drive runs in this session: its files are in use, and it may be
; uploading. The updater runs the installer only after the program has ended.
!macro REFUSE_WHILE_RUNNING UN
Function ${UN}RefuseWhileRunning
    Push $0
    Push $1
    StrCpy $1 0
    ${Do}
        System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${INSTANCE_MUTEX}") p .r0'
        ${If} $0 P= 0
            ${Break}
        ${EndIf}
        System::Call 'kernel32::CloseHandle(p r0)'
        ${If} ${Silent}
        ${AndIf} $1 < ${SILENT_WAIT_STEPS}
            IntOp $1 $1 + 1
            Sleep 500
            ${Continue}
        ${EndIf}
        MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(TEXT_PROGRAM_RUNNING)" /SD IDCANCEL IDRETRY again
        SetErrorLevel ${EXIT_PROGRAM_RUNNING}
        Quit
        again:
    ${Loop}
    Pop $1
    Pop $0
FunctionEnd
!macroend
!insertmacro REFUSE_WHILE_RUNNING ""
!insertmacro REFUSE_WHILE_RUNNING "un."

Function .onInit
    Call ReadSwitches
    Call RefuseWhileRunning
    Call DescribeInstalled
FunctionEnd

; Run over an installed copy, the welcome page first says which version is there and what
; becomes of it.
Function DescribeInstalled
    Push $R0
    StrCpy $InstalledNote ""
    ReadRegStr $InstalledVersion HKCU "${UNINSTALL_KEY}" "DisplayVersion"
    ${If} $InstalledVersion != ""
        ${VersionCompare} $InstalledVersion "${VERSION}" $R0
        ${If} $R0 = 2
            StrCpy $InstalledNote "$(TEXT_WILL_UPDATE)$\r$\n$\r$\n"
        ${ElseIf} $R0 = 0
            StrCpy $InstalledNote "$(TEXT_WILL_REINSTALL)$\r$\n$\r$\n"
        ${Else}
            StrCpy $InstalledNote "$(TEXT_WILL_GO_BACK)$\r$\n$\r$\n"
        ${EndIf}
    ${EndIf}
    Pop $R0
FunctionEnd

; A program file that something holds open cannot be replaced; $R9 names it for the message.
Function RefuseFilesInUse
    Push $0
    Push $1
    StrCpy $1 0
    ${ForEach} $R8 1 3 + 1
        ${If} $R8 = 1
            StrCpy $R9 "$INSTDIR\tarvo_drive.exe"
        ${ElseIf} $R8 = 2
            StrCpy $R9 "$INSTDIR\rclone.exe"
        ${Else}
            StrCpy $R9 "$INSTDIR\signal_helper.exe"
        ${EndIf}
        ${DoWhile} ${FileExists} $R9
            ClearErrors
            FileOpen $0 $R9 a
            ${IfNot} ${Errors}
                FileClose $0
                ${Break}
            ${EndIf}
            ${If} ${Silent}
            ${AndIf} $1 < ${SILENT_WAIT_STEPS}
                IntOp $1 $1 + 1
                Sleep 500
                ${Continue}
            ${EndIf}
            MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(TEXT_FILE_IN_USE)" /SD IDCANCEL IDRETRY again
            SetErrorLevel ${EXIT_PROGRAM_RUNNING}
            Quit
            again:
        ${Loop}
    ${Next}
    Pop $1
    Pop $0
FunctionEnd

; WinFsp registers its folder in the 32-bit registry view; $R0 is 1 when its 64-bit DLL is
; there.
Function FindWinFsp
    StrCpy $R0 0
    SetRegView 32
    ReadRegStr $R1 HKLM "SOFTWARE\WinFsp" "InstallDir"
    SetRegView 64
    ${If} $R1 != ""
    ${AndIf} ${FileExists} "$R1\bin\winfsp-x64.dll"
        StrCpy $R0 1
    ${EndIf}
FunctionEnd

; Nothing is changed, WinFsp included, while the program or one of its files is in use.
Function RefuseWhileInUse
    Call RefuseWhileRunning
    Call RefuseFilesInUse
FunctionEnd

Section "WinFsp"
    Call RefuseWhileInUse
    Call FindWinFsp
    ${If} $R0 = 1
        Return
    ${EndIf}
    DetailPrint "$(TEXT_WINFSP_INSTALLING)"
    InitPluginsDir
    File "/oname=$PLUGINSDIR\winfsp.msi" "${WINFSP_MSI}"
    ; Its own progress only; it asks for elevation itself.
    ExecWait '"$SYSDIR\msiexec.exe" /i "$PLUGINSDIR\winfsp.msi" /passive /norestart' $R9
    ${If} $R9 = 3010
    ${OrIf} $R9 = 1641
        StrCpy $RestartNeeded 1
    ${ElseIf} $R9 <> 0
        MessageBox MB_OK|MB_ICONSTOP "$(TEXT_WINFSP_FAILED)" /SD IDOK
        SetErrorLevel ${EXIT_WINFSP_FAILED}
        Quit
    ${EndIf}
SectionEnd

Section "Tarvo Drive"
    ; The program may have been started while WinFsp was installed.
    Call RefuseWhileInUse
    SetOutPath "$INSTDIR"
    File "${STAGE}\tarvo_drive.exe"
    File "${STAGE}\signal_helper.exe"
    File "${STAGE}\rclone.exe"
    File "${STAGE}\LEIA-ME.txt"
    SetOutPath "$INSTDIR\licenses"
    File "${STAGE}\licenses\*.txt"
    SetOutPath "$INSTDIR"
    WriteUninstaller "$INSTDIR\uninstall.exe"

    CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\tarvo_drive.exe" "" \
        "$INSTDIR\tarvo_drive.exe" 0 SW_SHOWNORMAL "" "${PRODUCT}"

    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "URLInfoAbout" "${ABOUT_URL}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "HelpLink" "${HELP_URL}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\tarvo_drive.exe,0"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /SILENT'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0

    ; Autostart stays as the user left it, on or off; when on, it names this copy, plainly.
    ReadRegStr $0 HKCU "${RUN_KEY}" "${RUN_VALUE}"
    ${If} $0 != ""
        WriteRegStr HKCU "${RUN_KEY}" "${RUN_VALUE}" '"$INSTDIR\tarvo_drive.exe" --background'
    ${EndIf}
SectionEnd

Function FinishPagePre
    ; Never offer to restart Windows when told not to; the exit code still says it is needed.
    ${If} $NoRestart = 1
        SetRebootFlag false
    ${EndIf}
FunctionEnd

Function .onInstSuccess
    ${If} $RestartNeeded = 1
        ${If} $NoRestart <> 1
            SetRebootFlag true
        ${EndIf}
        ${If} $RestartExitCode != ""
            SetErrorLevel $RestartExitCode
        ${EndIf}
    ${EndIf}
FunctionEnd

Function un.onInit
    Call un.ReadSwitches
    Call un.RefuseWhileRunning
FunctionEnd

; The updater copies that updates leave in the temporary folder ("tarvo-drive-update-…"); the
; program removes them at its next start, but after an uninstall there is none.
Function un.RemoveUpdaterFolders
    Push $0
    Push $1
    FindFirst $0 $1 "$TEMP\tarvo-drive-update-*"
    ${DoWhile} $1 != ""
        ${If} ${FileExists} "$TEMP\$1\*.*"
            RMDir /r "$TEMP\$1"
        ${EndIf}
        FindNext $0 $1
    ${Loop}
    FindClose $0
    Pop $1
    Pop $0
FunctionEnd

; The program's files, the shortcut, the Uninstall entry and this copy's autostart go; the data
; folder (%LOCALAPPDATA%\Tarvo\Drive: the account and the drive's cache, which can hold the only
; copy of files not yet uploaded) stays, and so does WinFsp, which other programs may use.
Section "Uninstall"
    Delete "$INSTDIR\tarvo_drive.exe"
    Delete "$INSTDIR\signal_helper.exe"
    Delete "$INSTDIR\rclone.exe"
    Delete "$INSTDIR\LEIA-ME.txt"
    !include "${UNINSTALL_LIST}"
    RMDir "$INSTDIR\licenses"
    Delete "$INSTDIR\uninstall.exe"
    ; A folder that is the process's working folder cannot be removed, and an uninstaller that
    ; Explorer or Settings starts works in its own folder: it leaves it first.
    SetOutPath "$TEMP"
    RMDir "$INSTDIR"
    Delete "$SMPROGRAMS\${PRODUCT}.lnk"
    Call un.RemoveUpdaterFolders
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
    ReadRegStr $0 HKCU "${RUN_KEY}" "${RUN_VALUE}"
    StrLen $1 '"$INSTDIR\tarvo_drive.exe"'
    StrCpy $2 $0 $1
    ${If} $2 == '"$INSTDIR\tarvo_drive.exe"'
        DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
    ${EndIf}
SectionEnd
