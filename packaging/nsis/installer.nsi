; Per-user installer of the program, built with makensis by the release
; command (tools/release/varnel_release.py). Nothing here needs elevation:
; the program goes into the user's own programs folder
; (%LOCALAPPDATA%\Programs\<product>), the shortcut into the user's Start
; menu and the uninstall entry under HKCU.
;
; Defines the build passes (-D), taken from the configuration document:
;   PRODUCT_NAME      product name ("productName")
;   VERSION           major.minor.patch ("version")
;   PUBLISHER         publisher ("package.companyName")
;   IDENTIFIER        reverse-domain identifier ("identifier"); names the
;                     uninstall key and the profile folder in Local AppData
;   MAIN_BINARY_NAME  file name of the program, e.g. varnel.exe
;   MAIN_BINARY       path of the (stripped) program to pack
;   OUT_FILE          path of the installer to write
;   ICON              optional: the installer's icon
;   MAIN_BINARY_SIZE  optional: the program's size in bytes; the copy
;                     written is checked against it before it is put in
;                     place (the release command passes it)
;   KILL_POINTS       test builds only: see KILL_POINT below
;   SIGN_UNINSTALLER  optional: a command that Authenticode-signs the file
;                     named by %1 in place; makensis runs it on the
;                     uninstaller before packing it (the release command
;                     passes itself when it has a code-signing certificate,
;                     and signs the installer itself after makensis)
;
; Command line (the updater's hand-off passes these; see
; src/update/installer.cpp):
;   /S       silent: no window at all (NSIS's own switch)
;   /P       passive: progress only, no pages and no questions
;   /R       start the program again when done
;   /UPDATE  replace an installed copy in place: its folder is kept, the
;            program that handed off is waited for until it has ended, and
;            the user's data is never touched
; Exit codes: 0 done, 2 the program is still running, 3 the folder belongs
; to the MSI package, 4 the program could not be put in place (nothing
; changed). Any install or update puts the program in place so that it cannot be left
; half written (see PutProgramInPlace): killed at any moment, out of disk
; space or failing half way, it leaves the old program or the new one.
;   /ARGS    everything after it is the program's own command line, passed
;            on unchanged when /R starts it again
; This script reads its switches only before /ARGS. NSIS itself reads /S,
; /NCRC and /D= anywhere on the line before the script runs, splitting it at
; blanks and at double quotes without escapes; the hand-off therefore never
; passes a launch argument that holds a double quote or begins with "/S "
; or "/NCRC " (check_nsis_launch_arguments in src/update/installer.cpp).

!macro REQUIRE_DEFINE NAME
  !ifndef ${NAME}
    !error "${NAME} must be defined (-D${NAME}=...); the release command passes it"
  !endif
!macroend
!insertmacro REQUIRE_DEFINE PRODUCT_NAME
!insertmacro REQUIRE_DEFINE VERSION
!insertmacro REQUIRE_DEFINE PUBLISHER
!insertmacro REQUIRE_DEFINE IDENTIFIER
!insertmacro REQUIRE_DEFINE MAIN_BINARY_NAME
!insertmacro REQUIRE_DEFINE MAIN_BINARY
!insertmacro REQUIRE_DEFINE OUT_FILE

; A 64-bit installer for a 64-bit program: it also runs where only 64-bit
; Windows programs can (Wine without its 32-bit part, for one).
Target amd64-unicode
!ifdef SIGN_UNINSTALLER
  ; The uninstaller is written out at install time from the copy packed
  ; here, signature and all.
  !uninstfinalize '${SIGN_UNINSTALLER}' = 0
!endif
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestSupportedOS all

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFIER}"
!define UNINSTALLER "uninstall.exe"

Name "${PRODUCT_NAME}"
OutFile "${OUT_FILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT_NAME}"
; An installed copy keeps its folder across updates and reinstalls.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show
BrandingText "${PRODUCT_NAME} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT_NAME}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT_NAME} installer"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${PUBLISHER}"

!ifdef ICON
  !define MUI_ICON "${ICON}"
  !define MUI_UNICON "${ICON}"
!endif
!define MUI_ABORTWARNING

Var Passive
Var Restart
Var Updating
Var LaunchArgs

!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenUnattended
!insertmacro MUI_PAGE_WELCOME
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenUnattended
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipFinishPage
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT_NAME}"
!define MUI_FINISHPAGE_RUN_FUNCTION LaunchProgram
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; $R0: the installer's parameters. Out: $R1 the part before the first
; "/ARGS" token (our switches), $R2 the part after it without the one blank
; that separates it (the program's command line, as given).
Function SplitAtLaunchArgs
  StrCpy $R1 $R0
  StrCpy $R2 ""
  StrLen $R3 $R0
  StrCpy $R4 0
  ${DoWhile} $R4 < $R3
    StrCpy $R5 $R0 5 $R4
    ${If} $R5 == "/ARGS"
      ; A token: at the start or after a blank, and followed by a blank or the end.
      IntOp $R6 $R4 - 1
      StrCpy $R7 " "
      ${If} $R4 > 0
        StrCpy $R7 $R0 1 $R6
      ${EndIf}
      IntOp $R8 $R4 + 5
      StrCpy $R9 $R0 1 $R8
      ${If} $R9 == ""
        StrCpy $R9 " "
      ${EndIf}
      ${If} $R7 == " "
      ${AndIf} $R9 == " "
        StrCpy $R1 $R0 $R4
        IntOp $R8 $R8 + 1
        StrCpy $R2 $R0 "" $R8
        ${Break}
      ${EndIf}
    ${EndIf}
    IntOp $R4 $R4 + 1
  ${Loop}
FunctionEnd

Function .onInit
  SetShellVarContext current
  ${GetParameters} $R0
  Call SplitAtLaunchArgs
  StrCpy $LaunchArgs $R2
  ; GetOptions matches case-insensitively from the option's first letter;
  ; none of ours is a prefix of another.
  StrCpy $Passive 0
  StrCpy $Restart 0
  StrCpy $Updating 0
  ClearErrors
  ${GetOptions} $R1 "/P" $0
  ${IfNot} ${Errors}
    StrCpy $Passive 1
  ${EndIf}
  ClearErrors
  ${GetOptions} $R1 "/R" $0
  ${IfNot} ${Errors}
    StrCpy $Restart 1
  ${EndIf}
  ClearErrors
  ${GetOptions} $R1 "/UPDATE" $0
  ${IfNot} ${Errors}
    StrCpy $Updating 1
  ${EndIf}
  ClearErrors
FunctionEnd

; The welcome and folder pages ask questions: passive mode has none, and an
; update keeps the installed copy's folder.
Function SkipWhenUnattended
  ${If} $Passive == 1
  ${OrIf} $Updating == 1
    Abort
  ${EndIf}
FunctionEnd

; With /R the program starts again by itself; passive mode closes when done.
Function SkipFinishPage
  ${If} $Passive == 1
  ${OrIf} $Restart == 1
    Abort
  ${EndIf}
FunctionEnd

Function LaunchProgram
  Exec '"$INSTDIR\${MAIN_BINARY_NAME}" $LaunchArgs'
FunctionEnd

; Waits until the installed program can be written. After an update hand-off
; the old program is still ending when the installer starts, so an update
; waits up to 15 s for it; otherwise a running copy is reported at once.
; Without a window to ask in, a program that stays running fails the install.
!macro WAIT_FOR_PROGRAM_TO_END UN
Function ${UN}WaitForProgramToEnd
  StrCpy $R1 1
  ${If} $Updating == 1
    StrCpy $R1 60
  ${EndIf}
  retry:
  StrCpy $R0 0
  ${DoWhile} $R0 < $R1
    ${IfNot} ${FileExists} "$INSTDIR\${MAIN_BINARY_NAME}"
      Return
    ${EndIf}
    ClearErrors
    FileOpen $R2 "$INSTDIR\${MAIN_BINARY_NAME}" a
    ${IfNot} ${Errors}
      FileClose $R2
      Return
    ${EndIf}
    IntOp $R0 $R0 + 1
    ${If} $R0 < $R1
      Sleep 250
    ${EndIf}
  ${Loop}
  ${If} $Passive == 0
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${PRODUCT_NAME} is running. Close it and choose Retry." /SD IDCANCEL IDRETRY retry
  ${EndIf}
  DetailPrint "${PRODUCT_NAME} is still running; nothing was changed."
  SetErrorLevel 2
  Quit
FunctionEnd
!macroend
!insertmacro WAIT_FOR_PROGRAM_TO_END ""
!insertmacro WAIT_FOR_PROGRAM_TO_END "un."

; A copy the MSI package put in place is that package's: Windows Installer
; keeps its files and registration, and the package's component writes the
; folder to HKCU\Software\<publisher>\<product>, InstallDir (with a trailing
; backslash). Installing over it would leave two installers registered for
; one folder, and removing either would orphan the other's entry, so this
; installer refuses with exit code 3.
Function RefuseFolderOfTheMsiPackage
  ReadRegStr $R0 HKCU "Software\${PUBLISHER}\${PRODUCT_NAME}" "InstallDir"
  ${If} $R0 == ""
    Return
  ${EndIf}
  ${If} $R0 == "$INSTDIR\"
  ${OrIf} $R0 == "$INSTDIR"
    MessageBox MB_OK|MB_ICONSTOP "${PRODUCT_NAME} in $INSTDIR was installed with its MSI package, which also updates and removes it. Use that package, or remove ${PRODUCT_NAME} first." /SD IDOK
    DetailPrint "${PRODUCT_NAME} in $INSTDIR belongs to its MSI package; nothing was changed."
    SetErrorLevel 3
    Quit
  ${EndIf}
FunctionEnd

!ifdef KILL_POINTS
  ; Test builds only: at each named point the installer writes
  ; NAME.reached, holding its process id, into the folder named by
  ; VARNEL_KILL_POINT_DIR and, when the point is the one named by
  ; VARNEL_KILL_POINT, waits there to be killed.
  Var KillPointName
  Var KillPointFile
  !macro KILL_POINT NAME
    ReadEnvStr $KillPointName VARNEL_KILL_POINT
    ${If} $KillPointName == "${NAME}"
      ReadEnvStr $KillPointFile VARNEL_KILL_POINT_DIR
      System::Call 'kernel32::GetCurrentProcessId() i .s'
      Pop $KillPointName
      FileOpen $KillPointFile "$KillPointFile\${NAME}.reached" w
      FileWrite $KillPointFile $KillPointName
      FileClose $KillPointFile
      ${Do}
        Sleep 100
      ${Loop}
    ${EndIf}
  !macroend
!else
  !macro KILL_POINT NAME
  !macroend
!endif

!define NEW_SUFFIX ".new"
!define OLD_SUFFIX ".old"
; MoveFileExW flags: replace an existing target, and return only once the
; move is on the disk.
!define MOVEFILE_REPLACE_WRITE_THROUGH 9

; Renames $R0 to $R1, replacing $R1 in one step (no moment without a file
; at $R1). Sets the error flag when it fails.
Function ReplaceFile
  System::Call 'kernel32::MoveFileExW(w R0, w R1, i ${MOVEFILE_REPLACE_WRITE_THROUGH}) i .R2'
  ${If} $R2 == 0
    SetErrors
  ${EndIf}
FunctionEnd

Var Failure

; Writes the program and the uninstaller beside the installed ones, checks
; them, and only then swaps each into place with one rename; the old
; program stays as a hard link (or copy) until everything has gone in, and
; any failure puts it back. A kill at any moment therefore leaves either
; the old program or the new one at the program's name, never a part of
; one; leftovers of a killed run are removed by the next.
Function PutProgramInPlace
  StrCpy $Failure ""
  Delete "$INSTDIR\${MAIN_BINARY_NAME}${NEW_SUFFIX}"
  Delete "$INSTDIR\${MAIN_BINARY_NAME}${OLD_SUFFIX}"
  Delete "$INSTDIR\${UNINSTALLER}${NEW_SUFFIX}"
  !insertmacro KILL_POINT before_write

  ClearErrors
  File "/oname=${MAIN_BINARY_NAME}${NEW_SUFFIX}" "${MAIN_BINARY}"
  ${If} ${Errors}
    StrCpy $Failure "could not write the new program (is the disk full?)"
    Goto failed
  ${EndIf}
  !insertmacro KILL_POINT after_write
!ifdef MAIN_BINARY_SIZE
  ; A copy cut short (a full disk that the write did not report) never
  ; goes in.
  FileOpen $R0 "$INSTDIR\${MAIN_BINARY_NAME}${NEW_SUFFIX}" r
  FileSeek $R0 0 END $R1
  FileClose $R0
  ${If} $R1 != ${MAIN_BINARY_SIZE}
    StrCpy $Failure "the new program was written short ($R1 of ${MAIN_BINARY_SIZE} bytes)"
    Goto failed
  ${EndIf}
!endif
  ClearErrors
  WriteUninstaller "$INSTDIR\${UNINSTALLER}${NEW_SUFFIX}"
  ${If} ${Errors}
    StrCpy $Failure "could not write the new uninstaller (is the disk full?)"
    Goto failed
  ${EndIf}

  ; Keep the old program until the end.
  ${If} ${FileExists} "$INSTDIR\${MAIN_BINARY_NAME}"
    System::Call 'kernel32::CreateHardLinkW(w "$INSTDIR\${MAIN_BINARY_NAME}${OLD_SUFFIX}", w "$INSTDIR\${MAIN_BINARY_NAME}", p 0) i .R2'
    ${If} $R2 == 0
      ClearErrors
      CopyFiles /SILENT "$INSTDIR\${MAIN_BINARY_NAME}" "$INSTDIR\${MAIN_BINARY_NAME}${OLD_SUFFIX}"
      ${If} ${Errors}
        StrCpy $Failure "could not keep a copy of the old program (is the disk full?)"
        Goto failed
      ${EndIf}
    ${EndIf}
  ${EndIf}

  ClearErrors
  StrCpy $R0 "$INSTDIR\${MAIN_BINARY_NAME}${NEW_SUFFIX}"
  StrCpy $R1 "$INSTDIR\${MAIN_BINARY_NAME}"
  Call ReplaceFile
  ${If} ${Errors}
    StrCpy $Failure "could not put the new program in place"
    Goto failed
  ${EndIf}
  !insertmacro KILL_POINT after_swap

  ClearErrors
  StrCpy $R0 "$INSTDIR\${UNINSTALLER}${NEW_SUFFIX}"
  StrCpy $R1 "$INSTDIR\${UNINSTALLER}"
  Call ReplaceFile
  ${If} ${Errors}
    StrCpy $Failure "could not put the new uninstaller in place"
    Goto restore
  ${EndIf}
  Delete "$INSTDIR\${MAIN_BINARY_NAME}${OLD_SUFFIX}"
  Return

  restore:
  ${If} ${FileExists} "$INSTDIR\${MAIN_BINARY_NAME}${OLD_SUFFIX}"
    StrCpy $R0 "$INSTDIR\${MAIN_BINARY_NAME}${OLD_SUFFIX}"
    StrCpy $R1 "$INSTDIR\${MAIN_BINARY_NAME}"
    Call ReplaceFile
  ${EndIf}
  failed:
  Delete "$INSTDIR\${MAIN_BINARY_NAME}${NEW_SUFFIX}"
  Delete "$INSTDIR\${MAIN_BINARY_NAME}${OLD_SUFFIX}"
  Delete "$INSTDIR\${UNINSTALLER}${NEW_SUFFIX}"
  ${If} $Passive == 0
    MessageBox MB_OK|MB_ICONSTOP "${PRODUCT_NAME} was not updated: $Failure. The installed version is unchanged." /SD IDOK
  ${EndIf}
  DetailPrint "${PRODUCT_NAME}: $Failure; the installed version is unchanged."
  SetErrorLevel 4
  Quit
FunctionEnd

Section "${PRODUCT_NAME}" SecMain
  SectionIn RO
  Call RefuseFolderOfTheMsiPackage
  Call WaitForProgramToEnd
  SetOutPath "$INSTDIR"
  Call PutProgramInPlace
  CreateShortCut "$SMPROGRAMS\${PRODUCT_NAME}.lnk" "$INSTDIR\${MAIN_BINARY_NAME}"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\${MAIN_BINARY_NAME}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"

  ${If} $Passive == 1
    SetAutoClose true
  ${EndIf}
SectionEnd

; NSIS itself ends the install when it cannot unpack a file (a disk that
; fills while the new program is written, for one): that happens before the
; swap, so the installed program is still the old one; what was written
; beside it goes.
Function .onInstFailed
  Delete "$INSTDIR\${MAIN_BINARY_NAME}${NEW_SUFFIX}"
  Delete "$INSTDIR\${MAIN_BINARY_NAME}${OLD_SUFFIX}"
  Delete "$INSTDIR\${UNINSTALLER}${NEW_SUFFIX}"
  SetErrorLevel 4
FunctionEnd

Function .onInstSuccess
  ${If} $Restart == 1
    Call LaunchProgram
  ${EndIf}
FunctionEnd

Function un.onInit
  SetShellVarContext current
  StrCpy $Passive 0
  StrCpy $Updating 0
FunctionEnd

Section "Uninstall"
  Call un.WaitForProgramToEnd
  Delete "$INSTDIR\${MAIN_BINARY_NAME}"
  Delete "$INSTDIR\${UNINSTALLER}"
  ; What an install killed half way may have left.
  Delete "$INSTDIR\${MAIN_BINARY_NAME}${NEW_SUFFIX}"
  Delete "$INSTDIR\${MAIN_BINARY_NAME}${OLD_SUFFIX}"
  Delete "$INSTDIR\${UNINSTALLER}${NEW_SUFFIX}"
  ; Only an empty folder goes: the user may have put files of their own there.
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT_NAME}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; The web view's profile (cookies, storage) is the user's: it goes only
  ; when the user says so, never in a silent uninstall.
  MessageBox MB_YESNO|MB_DEFBUTTON2|MB_ICONQUESTION "Also delete ${PRODUCT_NAME}'s data (sign-ins, settings and cache)?" /SD IDNO IDNO keep_data
    RMDir /r "$LOCALAPPDATA\${IDENTIFIER}"
  keep_data:
SectionEnd
