# SPDX-License-Identifier: GPL-3.0-or-later
# Cross-compiling the image libraries (scripts/build-win-imagelibs.sh) with
# Debian's mingw-w64: the SDK's toolchain, with the image libraries' own
# prefix (QUILTORA_WIN_IMAGELIBS) searched as well, so that libtiff and
# libheif find libwebp, libde265 and dav1d built before them, and the SDK's
# zlib, libjpeg-turbo and libdeflate.
include("${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64-sdk.cmake")
list(PREPEND CMAKE_FIND_ROOT_PATH $ENV{QUILTORA_WIN_IMAGELIBS})
