# SPDX-License-Identifier: GPL-3.0-or-later
# The image libraries of scripts/build-win-imagelibs.sh as imported targets
# for a build for Windows, static like the SDK's:
#   Quiltora::WEBP       libwebp (sharpyuv inside)
#   Quiltora::WEBPDEMUX  libwebp's demuxer (animated WebP, ICCP and EXIF chunks)
#   Quiltora::WEBPMUX    libwebp's muxer (the tests' fixtures)
#   Quiltora::HEIF       libheif with libde265 (HEVC) and dav1d (AV1), decoders only
#   Quiltora::TIFF       libtiff (zlib, libdeflate, JPEG, old JPEG, WebP codecs)
#   Quiltora::GIF        giflib
# QUILTORA_WIN_IMAGELIBS names the folder (its path is the last line
# build-win-imagelibs.sh prints); the environment variable of the same name
# is taken when the cache variable is empty. Quiltora::JPEG, Quiltora::ZLIB
# and Quiltora::DEFLATE, which libtiff uses, must exist before this is
# included. Sets QUILTORA_WIN_IMAGELIBS_FOUND, QUILTORA_WIN_IMAGELIBS_VERSIONS (the
# pinned versions) and QUILTORA_WIN_IMAGELIBS_LICENSES (the licence texts, as
# "<name>=<file>" entries).
if(NOT WIN32)
    message(FATAL_ERROR "QuiltoraWindowsImageLibs.cmake imports Windows libraries")
endif()
if(NOT QUILTORA_WIN_IMAGELIBS AND DEFINED ENV{QUILTORA_WIN_IMAGELIBS})
    set(QUILTORA_WIN_IMAGELIBS "$ENV{QUILTORA_WIN_IMAGELIBS}")
endif()
set(QUILTORA_WIN_IMAGELIBS "${QUILTORA_WIN_IMAGELIBS}" CACHE PATH
    "Image libraries of scripts/build-win-imagelibs.sh (empty: none)")
# Cache entries, so that the folder that installs the licences sees them too.
set(QUILTORA_WIN_IMAGELIBS_FOUND OFF CACHE INTERNAL "")
set(QUILTORA_WIN_IMAGELIBS_LICENSES "" CACHE INTERNAL "")
set(QUILTORA_WIN_IMAGELIBS_VERSIONS "" CACHE INTERNAL "")
if(NOT QUILTORA_WIN_IMAGELIBS)
    return()
endif()
if(NOT EXISTS "${QUILTORA_WIN_IMAGELIBS}/.complete")
    message(FATAL_ERROR "QUILTORA_WIN_IMAGELIBS=${QUILTORA_WIN_IMAGELIBS} is not a complete build of "
                        "scripts/build-win-imagelibs.sh")
endif()
foreach(needed Quiltora::JPEG Quiltora::ZLIB Quiltora::DEFLATE)
    if(NOT TARGET ${needed})
        message(FATAL_ERROR "${needed} must be defined before QuiltoraWindowsImageLibs.cmake is included")
    endif()
endforeach()

# quiltora_image_library(NAME archive [deps...])
function(quiltora_image_library name archive)
    set(path "${QUILTORA_WIN_IMAGELIBS}/lib/${archive}")
    if(NOT EXISTS "${path}")
        message(FATAL_ERROR "${path} is missing: rebuild with scripts/build-win-imagelibs.sh")
    endif()
    add_library(Quiltora::${name} STATIC IMPORTED GLOBAL)
    set_target_properties(Quiltora::${name} PROPERTIES
        IMPORTED_LOCATION "${path}"
        INTERFACE_INCLUDE_DIRECTORIES "${QUILTORA_WIN_IMAGELIBS}/include"
        INTERFACE_LINK_LIBRARIES "${ARGN}")
endfunction()

quiltora_image_library(WEBP libwebp.a)
quiltora_image_library(WEBPDEMUX libwebpdemux.a Quiltora::WEBP)
# libwebp's muxer: only the tests' fixtures use it.
quiltora_image_library(WEBPMUX libwebpmux.a Quiltora::WEBP)
quiltora_image_library(DE265 libde265.a)
quiltora_image_library(DAV1D libdav1d.a)
# libheif is C++ (the C++ runtime comes with the program's own link);
# headers that would declare dllimport without these.
quiltora_image_library(HEIF libheif.a Quiltora::DE265 Quiltora::DAV1D)
set_property(TARGET Quiltora::HEIF APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS LIBHEIF_STATIC_BUILD)
set_property(TARGET Quiltora::DE265 APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS LIBDE265_STATIC_BUILD)
quiltora_image_library(TIFF libtiff.a Quiltora::WEBP Quiltora::JPEG Quiltora::DEFLATE Quiltora::ZLIB)
quiltora_image_library(GIF libgif.a)

set(_quiltora_image_licenses "")
foreach(library libwebp libheif libde265 dav1d libtiff giflib)
    file(GLOB texts "${QUILTORA_WIN_IMAGELIBS}/share/licenses/${library}/*")
    if(NOT texts)
        message(FATAL_ERROR "no licence text for ${library} in ${QUILTORA_WIN_IMAGELIBS}/share/licenses")
    endif()
    foreach(text IN LISTS texts)
        get_filename_component(base "${text}" NAME_WE)
        list(APPEND _quiltora_image_licenses "${library}-${base}.txt=${text}")
    endforeach()
endforeach()
file(STRINGS "${QUILTORA_WIN_IMAGELIBS}/VERSIONS" _quiltora_image_versions)
set(QUILTORA_WIN_IMAGELIBS_LICENSES "${_quiltora_image_licenses}" CACHE INTERNAL "")
set(QUILTORA_WIN_IMAGELIBS_VERSIONS "${_quiltora_image_versions}" CACHE INTERNAL "")
set(QUILTORA_WIN_IMAGELIBS_FOUND ON CACHE INTERNAL "")
