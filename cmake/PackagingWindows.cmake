# SPDX-License-Identifier: GPL-3.0-or-later
# The Windows packages, included by Packaging.cmake in a build for Windows:
#   quiltora-<version>-win64.zip  the installed folder (quiltora.exe, Qt's
#                                 and the runtime's DLLs, translations,
#                                 licences), unpacked anywhere and run
#   quiltora-<version>-win64.exe  a 64-bit NSIS installer (makensis runs on
#                                 Linux): Program Files\Quiltora, a Start menu
#                                 entry, "Open with" for .jpg/.jpeg/.png/.bmp,
#                                 silent with /S, and Uninstall.exe, which
#                                 removes all of it again (/S too)
set(CPACK_GENERATOR "ZIP;NSIS")
# Values are written to CPackConfig.cmake as they are: the NSIS commands
# below keep their backslashes and quotes.
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_SOURCE_IGNORE_FILES "/build.*/;/\\.git/")
set(CPACK_SYSTEM_NAME win64)
set(CPACK_PACKAGE_FILE_NAME "quiltora-${PROJECT_VERSION}-win64")
set(CPACK_PACKAGE_INSTALL_DIRECTORY Quiltora)
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY Quiltora)
# The licence page: the package's own licences/README.txt (Quiltora's
# licence, then each library the package carries with its licence), made by
# cmake/QuiltoraWindowsRuntime.cmake.
if(NOT QUILTORA_WIN_LICENSE_PAGE OR NOT QUILTORA_QT_DEBIAN)
    message(FATAL_ERROR "QuiltoraWindowsRuntime.cmake must be included before PackagingWindows.cmake")
endif()
set(CPACK_RESOURCE_FILE_LICENSE ${QUILTORA_WIN_LICENSE_PAGE})

set(quiltora_ico ${PROJECT_SOURCE_DIR}/app/data/icons/org.kestrova.Quiltora.ico)
set(CPACK_NSIS_PACKAGE_NAME Quiltora)
set(CPACK_NSIS_DISPLAY_NAME Quiltora)
# A 64-bit installer: the 64-bit Program Files and registry view, no WOW64
# redirection, and no 32-bit Wine needed to test it.
set(CPACK_NSIS_DEFINES "Target amd64-unicode")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_MUI_ICON ${quiltora_ico})
set(CPACK_NSIS_MUI_UNIICON ${quiltora_ico})
set(CPACK_NSIS_INSTALLED_ICON_NAME quiltora.exe)
set(CPACK_NSIS_MANIFEST_DPI_AWARE ON)
set(CPACK_NSIS_CONTACT "quiltora@kestrova.org")
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
# The Start menu entry, to the program in the installation folder itself.
set(CPACK_PACKAGE_EXECUTABLES quiltora Quiltora)
set(CPACK_NSIS_EXECUTABLES_DIRECTORY .)

# The installer's own version resource, as Explorer shows it in the file's
# properties.
string(APPEND CPACK_NSIS_DEFINES "
VIProductVersion \"${PROJECT_VERSION}\"
VIFileVersion \"${PROJECT_VERSION}\"
VIAddVersionKey /LANG=0 \"ProductName\" \"Quiltora\"
VIAddVersionKey /LANG=0 \"ProductVersion\" \"${PROJECT_VERSION}\"
VIAddVersionKey /LANG=0 \"FileVersion\" \"${PROJECT_VERSION}\"
VIAddVersionKey /LANG=0 \"FileDescription\" \"Quiltora installer\"
VIAddVersionKey /LANG=0 \"CompanyName\" \"${CPACK_PACKAGE_VENDOR}\"
VIAddVersionKey /LANG=0 \"LegalCopyright\" \"Copyright (C) 2026 ${CPACK_PACKAGE_VENDOR}. GPL-3.0-or-later\"
VIAddVersionKey /LANG=0 \"OriginalFilename\" \"${CPACK_PACKAGE_FILE_NAME}.exe\"
!include FileFunc.nsh")
# The last page says where the source of the LGPL libraries is (the
# licences folder has the full text).
string(APPEND CPACK_NSIS_DEFINES "
!define MUI_FINISHPAGE_TEXT \"Quiltora has been installed.$\\r$\\n$\\r$\\nThe Qt libraries in its folder are free software under the GNU LGPL version 3. Their exact source is Debian 12's source package qt6-base ${QUILTORA_QT_DEBIAN} (apt-get source qt6-base=${QUILTORA_QT_DEBIAN}, or snapshot.debian.org); licenses\\LGPL-source.txt in the installation folder says how they were built, and licenses\\README.txt lists every library with its licence.\"
!define MUI_FINISHPAGE_SHOWREADME \"$INSTDIR\\licenses\\LGPL-source.txt\"
!define MUI_FINISHPAGE_SHOWREADME_TEXT \"Show where the source of the LGPL libraries is\"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED")

# "Open with": the program as an application for the four picture types
# (Applications\quiltora.exe with SupportedTypes) and a ProgID listed in each
# type's OpenWithProgids. One picture opens the window with it as its tile.
# SHCTX is HKLM for an installation for all users (the installer's default
# as administrator), else HKCU. The uninstaller removes the two keys it made
# and its value in each OpenWithProgids, and that key and the type's key only
# when they are then empty: other programs' entries stay.
set(quiltora_classes "Software\\Classes")
set(quiltora_app_key "${quiltora_classes}\\Applications\\quiltora.exe")
set(quiltora_progid Quiltora.Picture)
set(quiltora_open "'\"$INSTDIR\\quiltora.exe\" \"%1\"'")
set(install_commands
    "WriteRegStr SHCTX \"${quiltora_app_key}\" \"FriendlyAppName\" \"Quiltora\""
    "WriteRegStr SHCTX \"${quiltora_app_key}\\DefaultIcon\" \"\" \"$INSTDIR\\quiltora.exe,0\""
    "WriteRegStr SHCTX \"${quiltora_app_key}\\shell\\open\\command\" \"\" ${quiltora_open}"
    "WriteRegStr SHCTX \"${quiltora_classes}\\${quiltora_progid}\" \"\" \"Quiltora picture\""
    "WriteRegStr SHCTX \"${quiltora_classes}\\${quiltora_progid}\\DefaultIcon\" \"\" \"$INSTDIR\\quiltora.exe,0\""
    "WriteRegStr SHCTX \"${quiltora_classes}\\${quiltora_progid}\\shell\\open\\command\" \"\" ${quiltora_open}")
set(uninstall_commands
    "DeleteRegKey SHCTX \"${quiltora_app_key}\""
    "DeleteRegKey SHCTX \"${quiltora_classes}\\${quiltora_progid}\"")
foreach(type .jpg .jpeg .png .bmp)
    set(key "${quiltora_classes}\\${type}\\OpenWithProgids")
    list(APPEND install_commands
        "WriteRegStr SHCTX \"${quiltora_app_key}\\SupportedTypes\" \"${type}\" \"\""
        "WriteRegStr SHCTX \"${key}\" \"${quiltora_progid}\" \"\"")
    list(APPEND uninstall_commands
        "DeleteRegValue SHCTX \"${key}\" \"${quiltora_progid}\""
        "!insertmacro QuiltoraDeleteKeyIfEmpty \"${key}\""
        "!insertmacro QuiltoraDeleteKeyIfEmpty \"${quiltora_classes}\\${type}\"")
endforeach()
# "Apps & features" shows the size from EstimatedSize (KiB, of the installed
# folder). The App Paths entry lets the Run box and `start quiltora` find the
# program.
set(quiltora_uninstall_key "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\${CPACK_PACKAGE_INSTALL_REGISTRY_KEY}")
set(quiltora_app_paths "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\quiltora.exe")
list(APPEND install_commands
    "\${GetSize} \"$INSTDIR\" \"/S=0K\" $0 $1 $2"
    "IntFmt $0 \"0x%08X\" $0"
    "WriteRegDWORD SHCTX \"${quiltora_uninstall_key}\" \"EstimatedSize\" \"$0\""
    "WriteRegStr SHCTX \"${quiltora_app_paths}\" \"\" \"$INSTDIR\\quiltora.exe\""
    "WriteRegStr SHCTX \"${quiltora_app_paths}\" \"Path\" \"$INSTDIR\"")
list(APPEND uninstall_commands "DeleteRegKey SHCTX \"${quiltora_app_paths}\"")
# The installer's own key under the vendor's, which CPack's uninstaller would
# leave behind empty.
list(APPEND uninstall_commands
    "DeleteRegKey SHCTX \"Software\\${CPACK_PACKAGE_VENDOR}\\${CPACK_PACKAGE_INSTALL_REGISTRY_KEY}\""
    "!insertmacro QuiltoraDeleteKeyIfEmpty \"Software\\${CPACK_PACKAGE_VENDOR}\"")
# Explorer rereads the associations.
set(notify "System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'")
list(APPEND install_commands "${notify}")
list(APPEND uninstall_commands "${notify}")
list(JOIN install_commands "\n  " CPACK_NSIS_EXTRA_INSTALL_COMMANDS)
list(JOIN uninstall_commands "\n  " CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS)
# Deletes a key that has no values (not even a default one) and no subkeys;
# a key with anything of another program's in it stays.
string(APPEND CPACK_NSIS_DEFINES "
!macro QuiltoraDeleteKeyIfEmpty key
  Push $0
  EnumRegValue $0 SHCTX \"\${key}\" 0
  StrCmp $0 \"\" 0 +7
  ClearErrors
  ReadRegStr $0 SHCTX \"\${key}\" \"\"
  IfErrors 0 +4
  EnumRegKey $0 SHCTX \"\${key}\" 0
  StrCmp $0 \"\" 0 +2
  DeleteRegKey SHCTX \"\${key}\"
  Pop $0
!macroend")
