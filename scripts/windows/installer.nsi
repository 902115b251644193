; The Windows installer: installs the program folder for the current user, without
; administrator rights, into %LOCALAPPDATA%\Programs\Tabulor, a folder the user owns, since
; the program writes its settings file and its updates beside its executable. Made by
; scripts/windows/make-installer, which defines:
;   VERSION        the program's version (3.2)
;   OUTFILE        the installer to write
;   ICON           the program's icon
;   SIZE_KB        the installed size in KiB
;   INSTALL_LIST   an include of the commands that install every file of the program folder
;   UNINSTALL_LIST an include of the commands that remove those files, their update backups
;                  and then their folders, each only when empty
; Both run silently with /S; /D=FOLDER (last on the line) installs elsewhere.
Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!define PRODUCT "Tabulor"
!define SHORTCUT "$SMPROGRAMS\Tabulor 表格合并.lnk"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tabulor"
!define UNINSTALLER "uninstall.exe"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
; A reinstall or an upgrade goes where the first installation went.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"

VIProductVersion "${VERSION}.0.0"
VIAddVersionKey /LANG=2052 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=2052 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "FileDescription" "${PRODUCT} ${VERSION} 安装程序"
VIAddVersionKey /LANG=2052 "LegalCopyright" "${PRODUCT}"

!include "MUI2.nsh"
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\Tabulor.exe"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

Function .onInit
  ; Every user has a folder of their own: the shortcut goes into this user's Start menu.
  SetShellVarContext current
FunctionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

Section "Tabulor"
  ; Over an earlier installation every program file is replaced; the settings file
  ; Tabulor.ovk is not one of them, so the user's choices stay.
  SetOverwrite on
  !include "${INSTALL_LIST}"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  ; The shortcut starts the program in its own folder.
  CreateShortCut "${SHORTCUT}" "$INSTDIR\Tabulor.exe" "" "$INSTDIR\Tabulor.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT} ${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Tabulor.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
SectionEnd

Section "Uninstall"
  ; Only what the installer put there and what the program makes there itself goes: a file
  ; the user saved in this folder stays, and so does the folder then.
  !include "${UNINSTALL_LIST}"
  ; The program's own files: the update's download and its unpacking folders (made by the
  ; program, holding nothing else), and the settings file with its temporary copies. The
  ; settings file holds only the folders and options last chosen, and the highest version an
  ; update installed, which would hold back the updates of a later, older installation; kept,
  ; it would also keep this folder.
  Delete "$INSTDIR\Tabulor.zip.download"
  RMDir /r "$INSTDIR\.tabulor-unzip"
  ; An unpacking that found ".tabulor-unzip" taken used ".tabulor-unzip-2" up to "-20".
  StrCpy $0 2
  unzip_folders:
    RMDir /r "$INSTDIR\.tabulor-unzip-$0"
    IntOp $0 $0 + 1
    IntCmp $0 20 unzip_folders unzip_folders
  ; The update's lock of a program that was ended while it held it, and the folder of an
  ; installation's unpacked files and journal.
  Delete "$INSTDIR\.tabulor-update-*.lock"
  RMDir /r "$INSTDIR\.tabulor-update"
  Delete "$INSTDIR\Tabulor.ovk"
  Delete "$INSTDIR\Tabulor.ovk.tmp*"
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"

  Delete "${SHORTCUT}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
