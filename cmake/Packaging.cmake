# SPDX-License-Identifier: GPL-3.0-or-later
# The packages made from the install rules by CPack in the build folder.
#   Linux:   `cpack -G DEB`: quiltora_<version>_<arch>.deb, its dependencies
#            computed from the libraries the executable links (dpkg-shlibdeps).
#   Windows: `cpack -G "ZIP;NSIS"` (scripts/package-win.sh): the program's
#            folder as quiltora-<version>-win64.zip, and an installer that
#            puts it into Program Files\Quiltora with a Start menu entry and
#            an "Open with" entry for JPEG, PNG and BMP pictures.
set(CPACK_PACKAGE_NAME quiltora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Quiltora developers")
set(CPACK_PACKAGE_CONTACT "Quiltora developers <quiltora@kestrova.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "join several pictures into one")
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/build.*/;/\\\\.git/")

if(WIN32)
    include(${CMAKE_CURRENT_LIST_DIR}/PackagingWindows.cmake)
    include(CPack)
    return()
endif()

set(CPACK_GENERATOR DEB)
# The extended description, as dpkg shows it under the summary.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Quiltora joins JPEG, PNG and BMP pictures side by side (all scaled to the
lowest height) or one above the other (all scaled to the narrowest width),
with a gap of 0 to 100 pixels, and saves the result as JPEG, PNG or BMP or
prints it.
.
Besides its window it merges from the command line without a display, for
scripts and servers.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Quiltora developers <quiltora@kestrova.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libheif is loaded on the first HEIF picture, not linked: dpkg-shlibdeps
# cannot see it, so it is named here (the linked libraries are added to it).
if(QUILTORA_HEIF_LOADED)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libheif1 (>= 1.15)")
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The window's Chinese texts need a font that has them; Qt's own dialogs take
# their translations from Qt's package. Nothing else: the program runs
# without Qt's own recommends (installed with --no-install-recommends).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wqy-microhei, qt6-translations-l10n")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
