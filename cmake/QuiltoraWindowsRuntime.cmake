# What quiltora.exe needs beside it on Windows, installed into the one folder
# the program is installed into (the zip and the installer of
# cmake/Packaging.cmake):
#   Qt6Core/Gui/Widgets.dll, platforms/qwindows.dll, styles/ (the Windows
#   Vista style), the mingw runtime DLLs, qt.conf, Qt's own Chinese
#   translation in translations/, and the licence texts in licenses/.
# The project's .qm files are installed by ui/. include() it from the folder
# that installs quiltora.exe, in a build against the Windows SDK
# (cmake/mingw-w64-x86_64.cmake with QUILTORA_WIN_SDK).
if(NOT QUILTORA_WIN_RUNTIME_DLLS)
    message(FATAL_ERROR "QUILTORA_WIN_RUNTIME_DLLS is empty: configure with cmake/mingw-w64-x86_64.cmake and "
                        "QUILTORA_WIN_SDK set to the SDK of scripts/build-win-sdk.sh")
endif()

# In the build tree the DLLs stay where they are: <build>/wine-run.sh runs a
# program of the build tree under Wine with their folders on WINEPATH, e.g.
#   build-win32/wine-run.sh build-win32/app/quiltora.exe --version
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/wine-run.sh CONTENT [[#!/bin/sh
# Runs a program of this build tree under Wine, with the Windows SDK's and
# the mingw runtime's DLLs found (made by CMake from QuiltoraWindowsRuntime.cmake).
QUILTORA_WINE_DLL_DIRS='@QUILTORA_WIN_DLL_DIRS@' exec '@PROJECT_SOURCE_DIR@/cmake/wine-run.sh' "$@"
]] @ONLY)
file(CHMOD ${CMAKE_BINARY_DIR}/wine-run.sh PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
     GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(FILES $<TARGET_FILE:Qt6::Core> $<TARGET_FILE:Qt6::Gui> $<TARGET_FILE:Qt6::Widgets>
              ${QUILTORA_WIN_RUNTIME_DLLS}
        DESTINATION .)
install(FILES $<TARGET_FILE:Qt6::QWindowsIntegrationPlugin> DESTINATION platforms)
install(FILES $<TARGET_FILE:Qt6::QWindowsVistaStylePlugin> DESTINATION styles)
# Qt's paths relative to the program's folder: plugins beside it, Qt's
# translations in translations/. Without it Qt would look one folder above.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/windows/qt.conf DESTINATION .)

# The Chinese texts of Qt's own dialogs (Debian's qt6-translations-l10n, the
# same Qt version as the SDK).
find_file(QUILTORA_QTBASE_ZH_CN qtbase_zh_CN.qm PATHS /usr/share/qt6/translations NO_DEFAULT_PATH
          NO_CMAKE_FIND_ROOT_PATH REQUIRED)
install(FILES ${QUILTORA_QTBASE_ZH_CN} DESTINATION ${QUILTORA_TRANSLATIONS_INSTALL_DIR})
file(COPY ${QUILTORA_QTBASE_ZH_CN} DESTINATION ${QUILTORA_TRANSLATIONS_BUILD_DIR})

# The DLLs as built carry debug information; an install with stripping asked
# for (cpack, cmake --install --strip) strips them like the program.
set(quiltora_installed_dlls $<TARGET_FILE_NAME:Qt6::Core> $<TARGET_FILE_NAME:Qt6::Gui> $<TARGET_FILE_NAME:Qt6::Widgets>
    platforms/$<TARGET_FILE_NAME:Qt6::QWindowsIntegrationPlugin>
    styles/$<TARGET_FILE_NAME:Qt6::QWindowsVistaStylePlugin>)
foreach(dll IN LISTS QUILTORA_WIN_RUNTIME_DLLS)
    get_filename_component(name ${dll} NAME)
    list(APPEND quiltora_installed_dlls ${name})
endforeach()
install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
        foreach(dll IN ITEMS ${quiltora_installed_dlls})
            execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded
                                    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${dll}\"
                            COMMAND_ERROR_IS_FATAL ANY)
        endforeach()
    endif()")

# Licences: the program's, and the copyright files Debian ships for the
# sources the SDK and the runtime were built from (Qt's names LGPL-3 and
# GPL-2, whose texts come from Debian's common licences).
set(quiltora_licenses
    "Quiltora.txt=${PROJECT_SOURCE_DIR}/app/data/copyright"
    "Qt.txt=/usr/share/doc/qt6-base-dev/copyright"
    "LGPL-3.txt=/usr/share/common-licenses/LGPL-3"
    "GPL-3.txt=/usr/share/common-licenses/GPL-3"
    "GPL-2.txt=/usr/share/common-licenses/GPL-2"
    "libjpeg-turbo.txt=/usr/share/doc/libjpeg62-turbo/copyright"
    "libspng.txt=/usr/share/doc/libspng0/copyright"
    "lcms2.txt=/usr/share/doc/liblcms2-2/copyright"
    "zlib.txt=/usr/share/doc/zlib1g/copyright"
    "libdeflate.txt=/usr/share/doc/libdeflate0/copyright"
    "gcc-runtime.txt=/usr/share/doc/gcc-mingw-w64-x86-64-posix-runtime/copyright"
    "mingw-w64.txt=/usr/share/doc/mingw-w64-common/copyright")
foreach(entry IN LISTS quiltora_licenses)
    string(REPLACE "=" ";" entry "${entry}")
    list(GET entry 0 name)
    list(GET entry 1 source)
    if(NOT EXISTS "${source}")
        message(FATAL_ERROR "licence text ${source} is missing (scripts/install-deps.sh run windows installs it)")
    endif()
    install(FILES ${source} DESTINATION licenses RENAME ${name})
endforeach()
