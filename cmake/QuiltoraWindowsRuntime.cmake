# SPDX-License-Identifier: GPL-3.0-or-later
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

# Licences (licenses/ beside the program): Quiltora's own notice and the GPL,
# then each library the package carries with its licence text, listed in
# README.txt, which is also the installer's licence page
# (QUILTORA_WIN_LICENSE_PAGE, for cmake/PackagingWindows.cmake); and where
# the source of the LGPL libraries is to be had (LGPL-source.txt, also named on
# the installer's last page). Versions and Qt's configure line are read from
# scripts/build-win-sdk.sh, which builds them.
set(quiltora_sdk_script ${PROJECT_SOURCE_DIR}/scripts/build-win-sdk.sh)
file(READ ${quiltora_sdk_script} quiltora_sdk_text)
# quiltora_debian_version(SOURCE_PACKAGE OUT_DEBIAN OUT_UPSTREAM)
function(quiltora_debian_version package out_debian out_upstream)
    if(NOT quiltora_sdk_text MATCHES "\"${package}=([^\"]+)\"")
        message(FATAL_ERROR "${quiltora_sdk_script} pins no version of ${package}")
    endif()
    set(debian "${CMAKE_MATCH_1}")
    string(REGEX REPLACE "^[0-9]+:" "" upstream "${debian}")
    string(REGEX REPLACE "-[^-]+$" "" upstream "${upstream}")
    string(REGEX REPLACE "[+.~]dfsg.*$" "" upstream "${upstream}")
    set(${out_debian} "${debian}" PARENT_SCOPE)
    set(${out_upstream} "${upstream}" PARENT_SCOPE)
endfunction()
quiltora_debian_version(qt6-base QUILTORA_QT_DEBIAN QUILTORA_QT_UPSTREAM)
string(REPLACE "+" "%2B" QUILTORA_QT_DEBIAN_URL "${QUILTORA_QT_DEBIAN}")
if(NOT quiltora_sdk_text MATCHES "\"\\$qtsrc/configure\"([^>]*)>")
    message(FATAL_ERROR "no Qt configure line in ${quiltora_sdk_script}")
endif()
string(REGEX REPLACE "\\\\\n" " " QUILTORA_QT_CONFIGURE "configure${CMAKE_MATCH_1}")
string(REGEX REPLACE "[ \t\n]+" " " QUILTORA_QT_CONFIGURE "${QUILTORA_QT_CONFIGURE}")
string(STRIP "${QUILTORA_QT_CONFIGURE}" QUILTORA_QT_CONFIGURE)
string(REPLACE "\"$sdk\"" "PREFIX" QUILTORA_QT_CONFIGURE "${QUILTORA_QT_CONFIGURE}")
string(REPLACE "\"$toolchain\"" "TOOLCHAIN" QUILTORA_QT_CONFIGURE "${QUILTORA_QT_CONFIGURE}")
file(READ ${PROJECT_SOURCE_DIR}/cmake/mingw-w64-x86_64-sdk.cmake QUILTORA_QT_TOOLCHAIN)
string(STRIP "${QUILTORA_QT_TOOLCHAIN}" QUILTORA_QT_TOOLCHAIN)
string(REPLACE "\n" "\n    " QUILTORA_QT_TOOLCHAIN "    ${QUILTORA_QT_TOOLCHAIN}")

# Each library: "<what>|<files in the package>|<licence>|<licence files>"
# (files separated by commas).
quiltora_debian_version(libjpeg-turbo jpeg_debian jpeg_version)
quiltora_debian_version(libspng spng_debian spng_version)
quiltora_debian_version(lcms2 lcms2_debian lcms2_version)
quiltora_debian_version(libdeflate deflate_debian deflate_version)
quiltora_debian_version(zlib zlib_debian zlib_version)
set(quiltora_components
    "Qt ${QUILTORA_QT_UPSTREAM} (Debian's qt6-base ${QUILTORA_QT_DEBIAN})|Qt6Core.dll, Qt6Gui.dll, Qt6Widgets.dll, platforms\\qwindows.dll, styles\\qwindowsvistastyle.dll|GNU LGPL version 3 (LGPL-3.0-only), its source named in LGPL-source.txt|Qt.txt,LGPL-3.txt,GPL-3.txt,GPL-2.txt,LGPL-source.txt"
    "the GCC runtime of Debian's mingw-w64 gcc ${CMAKE_CXX_COMPILER_VERSION}|libstdc++-6.dll, libgcc_s_seh-1.dll|GNU GPL version 3 or later with the GCC Runtime Library Exception 3.1|gcc-runtime.txt,GPL-3.txt"
    "mingw-w64's runtime and winpthreads|libwinpthread-1.dll and the start-up code in quiltora.exe|ZPL-2.1 and MIT-style licences|mingw-w64.txt"
    "libjpeg-turbo ${jpeg_version} (Debian's ${jpeg_debian})|quiltora.exe (linked statically)|IJG licence, BSD-3-Clause and zlib licences|libjpeg-turbo.txt"
    "libspng ${spng_version} (Debian's ${spng_debian})|quiltora.exe (linked statically)|BSD-2-Clause|libspng.txt"
    "Little CMS ${lcms2_version} (Debian's lcms2 ${lcms2_debian})|quiltora.exe (linked statically)|MIT|lcms2.txt"
    "libdeflate ${deflate_version} (Debian's ${deflate_debian})|quiltora.exe (linked statically)|MIT|libdeflate.txt"
    "zlib ${zlib_version} (Debian's ${zlib_debian})|quiltora.exe (linked statically)|zlib licence|zlib.txt")
set(quiltora_licenses
    "Quiltora.txt=${CMAKE_BINARY_DIR}/licenses/Quiltora.txt"
    "LGPL-source.txt=${CMAKE_BINARY_DIR}/licenses/LGPL-source.txt"
    "README.txt=${CMAKE_BINARY_DIR}/licenses/README.txt"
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

# The image libraries quiltora.exe links (imaging/CMakeLists.txt).
set(QUILTORA_LGPL_STATIC_SOURCES "")
if(QUILTORA_WIN_IMAGELIBS_FOUND)
    set(quiltora_image_components
        "libwebp|libwebp=|BSD-3-Clause, with Google's patent grant|libwebp-COPYING.txt,libwebp-PATENTS.txt"
        "libheif|libheif=|GNU LGPL version 3 or later, its source named in LGPL-source.txt|libheif-COPYING.txt,LGPL-3.txt,GPL-3.txt,LGPL-source.txt"
        "libde265|libde265=|GNU LGPL version 3 or later, its source named in LGPL-source.txt|libde265-COPYING.txt,LGPL-3.txt,GPL-3.txt,LGPL-source.txt"
        "dav1d|dav1d=|BSD-2-Clause|dav1d-COPYING.txt"
        "libtiff|tiff=|the libtiff licence (BSD-style)|libtiff-LICENSE.txt"
        "giflib|giflib=|MIT|giflib-COPYING.txt")
    foreach(entry IN LISTS quiltora_image_components)
        string(REPLACE "|" ";" fields "${entry}")
        list(GET fields 0 name)
        list(GET fields 1 pin)
        list(GET fields 2 licence)
        list(GET fields 3 files)
        set(debian "")
        foreach(pinned IN LISTS QUILTORA_WIN_IMAGELIBS_VERSIONS)
            if(pinned MATCHES "^${pin}(.*)$")
                set(debian "${CMAKE_MATCH_1}")
            endif()
        endforeach()
        string(REGEX REPLACE "^[0-9]+:" "" upstream "${debian}")
        string(REGEX REPLACE "-[^-]+$" "" upstream "${upstream}")
        string(REGEX REPLACE "=$" "" package "${pin}")
        list(APPEND quiltora_components
             "${name} ${upstream} (Debian's ${package} ${debian})|quiltora.exe (linked statically)|${licence}|${files}")
        if(licence MATCHES "LGPL")
            string(APPEND QUILTORA_LGPL_STATIC_SOURCES
                   "    apt-get source ${package}=${debian}\n")
        endif()
    endforeach()
    string(PREPEND QUILTORA_LGPL_STATIC_SOURCES "
libheif and libde265 (GNU LGPL version 3 or later) are linked into
quiltora.exe. quiltora.exe is itself free software under the GNU GPL: its
complete source, with which it can be relinked against modified versions of
these libraries, is available from Quiltora's developers (see Quiltora.txt).
The libraries' own sources are Debian 12's source packages, built unchanged
(static, decoders only) by Quiltora's scripts/build-win-imagelibs.sh:

")
    list(APPEND quiltora_licenses ${QUILTORA_WIN_IMAGELIBS_LICENSES})
endif()

set(QUILTORA_LICENSE_LIST "")
foreach(entry IN LISTS quiltora_components)
    string(REPLACE "|" ";" fields "${entry}")
    list(GET fields 0 what)
    list(GET fields 1 where)
    list(GET fields 2 licence)
    list(GET fields 3 files)
    string(REPLACE "," ", licenses\\" files "licenses\\${files}")
    string(APPEND QUILTORA_LICENSE_LIST "- ${what}\n  in: ${where}\n  licence: ${licence}\n  text: ${files}\n\n")
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/windows/Quiltora-license.txt.in ${CMAKE_BINARY_DIR}/licenses/Quiltora.txt
               @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/windows/LGPL-source.txt.in ${CMAKE_BINARY_DIR}/licenses/LGPL-source.txt @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/windows/licenses-README.txt.in ${CMAKE_BINARY_DIR}/licenses/README.txt
               @ONLY)
# For cmake/PackagingWindows.cmake, included from the top folder.
set(QUILTORA_WIN_LICENSE_PAGE ${CMAKE_BINARY_DIR}/licenses/README.txt CACHE INTERNAL "")
set(QUILTORA_QT_DEBIAN "${QUILTORA_QT_DEBIAN}" CACHE INTERNAL "")

foreach(entry IN LISTS quiltora_licenses)
    string(REPLACE "=" ";" entry "${entry}")
    list(GET entry 0 name)
    list(GET entry 1 source)
    if(NOT EXISTS "${source}")
        message(FATAL_ERROR "licence text ${source} is missing (scripts/install-deps.sh run windows installs it)")
    endif()
    install(FILES ${source} DESTINATION licenses RENAME ${name})
endforeach()
