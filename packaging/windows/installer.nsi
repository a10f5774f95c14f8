; The Windows installer: the VST3 bundle into the common VST3 folder, where every VST3 host
; looks; the standalone program and the renderer into Program Files, with a Start-menu
; entry for the program; an uninstaller that removes exactly what was installed.
; makensis -DVERSION=<the project's version> -DPRODUCTS=<folder of the built files> -DOUTFILE=<installer> installer.nsi
; (scripts/build-windows.sh gives it the version of project() in CMakeLists.txt)
; A 64-bit installer, which needs no 32-bit subsystem (Wine without its 32-bit part runs it).
Target amd64-unicode
!include "MUI2.nsh"
!include "x64.nsh"

!define PRODUCT "ZM-5 Compressor"
!define MAKER "Kestrine Verada"
!define BUNDLE "${PRODUCT}.vst3"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "CompanyName" "${MAKER}"
VIAddVersionKey "FileDescription" "${PRODUCT} installer"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "GPL-3.0-or-later"

!insertmacro MUI_PAGE_LICENSE "${PRODUCTS}\LICENSE.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; A 64-bit plug-in and programs: the 64-bit folders and registry view, for all users.
!macro UseMachineWideLocations
    SetRegView 64
    SetShellVarContext all
    ${DisableX64FSRedirection}
!macroend

Function .onInit
    ${IfNot} ${RunningX64}
        MessageBox MB_ICONSTOP "${PRODUCT} needs 64-bit Windows."
        Abort
    ${EndIf}
    !insertmacro UseMachineWideLocations
FunctionEnd

Function un.onInit
    !insertmacro UseMachineWideLocations
FunctionEnd

Section "Install"
    ; Everything inside the bundle folder (a bare folder name would match that name in every
    ; folder below PRODUCTS too).
    SetOutPath "$COMMONFILES64\VST3\${BUNDLE}"
    File /r "${PRODUCTS}\${BUNDLE}\*.*"

    SetOutPath "$INSTDIR"
    File "${PRODUCTS}\${PRODUCT}.exe"
    File "${PRODUCTS}\zm5-render.exe"
    File "${PRODUCTS}\LICENSE.txt"
    WriteUninstaller "$INSTDIR\Uninstall.exe"

    CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${PRODUCT}.exe"

    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${MAKER}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Only what the installer put there goes: the bundle folder is the plug-in's own, and the
; program folder is removed only when nothing else is left in it.
Section "Uninstall"
    RMDir /r "$COMMONFILES64\VST3\${BUNDLE}"
    RMDir "$COMMONFILES64\VST3"
    Delete "$SMPROGRAMS\${PRODUCT}.lnk"
    Delete "$INSTDIR\${PRODUCT}.exe"
    Delete "$INSTDIR\zm5-render.exe"
    Delete "$INSTDIR\LICENSE.txt"
    Delete "$INSTDIR\Uninstall.exe"
    RMDir "$INSTDIR"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
