#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the image libraries of the Windows program on top of the Windows SDK
# (build-win-sdk.sh): libwebp (with its demuxer; 1.2.4 builds sharpyuv into
# libwebp.a), libde265 (HEVC decoding),
# dav1d (AV1 decoding), libheif (HEIF/HEIC and AVIF, decoders only: no
# encoder, no x265, no aom), libtiff and giflib, each from Debian's own source
# package at a pinned version, static, with Debian's mingw-w64. libtiff uses
# the SDK's zlib, libdeflate and libjpeg-turbo and the libwebp built here.
#
# The libraries go into a cache folder of their own beside the SDK, named
# after a key made of this script, its toolchain file, the pinned versions
# and the SDK's own folder (whose name is the SDK's key):
#   ${QUILTORA_CACHE:-/var/cache/quiltora}/win-imagelibs-<key>
# with include/, lib/ and share/licenses/<library>/ (the licence texts of the
# sources built). Nothing is done when that folder is complete; a changed key
# builds a new one. The folder's path is printed on the last line of standard
# output.
#   --print-path  only prints the path the libraries have (or would have)
#   --jobs N      parallel jobs (default: all cores)
#   --sdk DIR     the SDK to build on (default: build-win-sdk.sh --print-path);
#                 only its zlib, libdeflate and libjpeg-turbo are used (the
#                 latter two by libtiff, built last), so this can run while
#                 the SDK's Qt is still being built
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

jobs=$(nproc)
print_only=0
sdk=""
while [ $# -gt 0 ]; do
    case $1 in
        --print-path) print_only=1 ;;
        --jobs) jobs=$2; shift ;;
        --sdk) sdk=$2; shift ;;
        *) echo "usage: $0 [--print-path] [--jobs N] [--sdk DIR]" >&2; exit 2 ;;
    esac
    shift
done
if [ -z "$sdk" ]; then
    sdk=$(./scripts/build-win-sdk.sh --print-path)
fi

# Source packages at the versions Debian 12's mirror serves. The newest
# security versions in the source index (libheif +deb12u3, libde265 +deb12u4,
# tiff +deb12u5) answered 404 from the pool: pin what can be fetched.
versions=(
    "libwebp=1.2.4-0.2+deb12u1"
    "libde265=1.0.11-1+deb12u2"
    "dav1d=1.0.0-2+deb12u1"
    "libheif=1.15.1-1+deb12u1"
    "tiff=4.5.0-6+deb12u4"
    "giflib=5.2.1-2.5+deb12u1"
)
toolchain=$root/cmake/mingw-w64-x86_64-imagelibs.cmake
key=$( (cat "$0" "$toolchain" "$root/cmake/mingw-w64-x86_64-sdk.cmake"
        printf '%s\n' "${versions[@]}" "$(basename "$sdk")") | sha256sum | cut -c1-16)
cache=${QUILTORA_CACHE:-/var/cache/quiltora}
out=$cache/win-imagelibs-$key

if [ $print_only -eq 1 ] || [ -f "$out/.complete" ]; then
    echo "$out"
    exit 0
fi

# require_sdk FILE...: the SDK's files a library is built against.
require_sdk() {
    local f
    for f in "$@"; do
        if [ ! -f "$sdk/$f" ]; then
            echo "build-win-imagelibs: the SDK $sdk has no $f; build it with scripts/build-win-sdk.sh" >&2
            return 1
        fi
    done
}
require_sdk lib/libz.a include/zlib.h

./scripts/install-deps.sh windows

# Debian's source index: build-win-sdk.sh adds it when the machine lacks it.
if ! apt-get source --print-uris zlib >/dev/null 2>&1; then
    echo "build-win-imagelibs: apt has no source index; run scripts/build-win-sdk.sh first" >&2
    exit 1
fi

work=$cache/win-imagelibs-$key.work
rm -rf "$work" "$out"
mkdir -p "$work/src" "$out/include" "$out/lib" "$out/share/licenses"
trap 'echo "build-win-imagelibs: failed; the log is in $work" >&2' ERR

cross=x86_64-w64-mingw32
export QUILTORA_WIN_SDK=$sdk QUILTORA_WIN_IMAGELIBS=$out
# pkg-config must see only the libraries cross-built here, never the
# machine's own.
export PKG_CONFIG_LIBDIR=$out/lib/pkgconfig PKG_CONFIG_PATH=""
unset PKG_CONFIG_SYSROOT_DIR
cmake_cross=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release
             -DCMAKE_INSTALL_PREFIX="$out" -DCMAKE_PREFIX_PATH="$out;$sdk" -DBUILD_SHARED_LIBS=OFF)
log() { echo "build-win-imagelibs: $*" >&2; }
quiet() {
    local name=$1
    shift
    if ! "$@" >"$work/$name.log" 2>&1; then
        tail -n 40 "$work/$name.log" >&2
        return 1
    fi
}
licence() { # licence NAME FILE...: the licence texts shipped with the program
    mkdir -p "$out/share/licenses/$1"
    local name=$1
    shift
    install -m644 "$@" "$out/share/licenses/$name/"
}

cd "$work/src"
for v in "${versions[@]}"; do
    log "fetching ${v%%=*}"
    apt-get source -qq --download-only -o APT::Sandbox::User=root "$v" >/dev/null
done
for dsc in *.dsc; do
    dpkg-source -x --no-check "$dsc" >/dev/null 2>&1
done
srcdir() { find "$work/src" -maxdepth 1 -mindepth 1 -type d -name "$1-*" | head -n 1; }

log "libwebp"
quiet webp-configure cmake -S "$(srcdir libwebp)" -B "$work/webp" "${cmake_cross[@]}" \
    -DWEBP_BUILD_ANIM_UTILS=OFF -DWEBP_BUILD_CWEBP=OFF -DWEBP_BUILD_DWEBP=OFF -DWEBP_BUILD_GIF2WEBP=OFF \
    -DWEBP_BUILD_IMG2WEBP=OFF -DWEBP_BUILD_VWEBP=OFF -DWEBP_BUILD_WEBPINFO=OFF -DWEBP_BUILD_WEBPMUX=OFF \
    -DWEBP_BUILD_EXTRAS=OFF -DWEBP_BUILD_LIBWEBPMUX=ON
quiet webp-build cmake --build "$work/webp" --parallel "$jobs"
quiet webp-install cmake --install "$work/webp"
licence libwebp "$(srcdir libwebp)/COPYING" "$(srcdir libwebp)/PATENTS"

log "libde265 (decoder library only)"
quiet de265-configure cmake -S "$(srcdir libde265)" -B "$work/de265" "${cmake_cross[@]}" \
    -DENABLE_SDL=OFF -DENABLE_DECODER=OFF -DENABLE_ENCODER=OFF
quiet de265-build cmake --build "$work/de265" --parallel "$jobs"
quiet de265-install cmake --install "$work/de265"
licence libde265 "$(srcdir libde265)/COPYING"

log "dav1d (8- and 16-bit, with its assembly)"
cat >"$work/meson-cross.txt" <<EOF
[binaries]
c = '$cross-gcc-posix'
ar = '$cross-gcc-ar-posix'
strip = '$cross-strip'
windres = '$cross-windres'
nasm = 'nasm'
pkgconfig = 'false'

[host_machine]
system = 'windows'
cpu_family = 'x86_64'
cpu = 'x86_64'
endian = 'little'
EOF
quiet dav1d-configure meson setup "$work/dav1d" "$(srcdir dav1d)" --cross-file "$work/meson-cross.txt" \
    --prefix "$out" --libdir lib --buildtype release --default-library static \
    -Denable_tools=false -Denable_examples=false -Denable_tests=false -Denable_docs=false
quiet dav1d-build meson compile -C "$work/dav1d" -j "$jobs"
quiet dav1d-install meson install -C "$work/dav1d"
licence dav1d "$(srcdir dav1d)/COPYING"

log "libheif (decoders: libde265 for HEVC, dav1d for AV1; no encoders)"
quiet heif-configure cmake -S "$(srcdir libheif)" -B "$work/heif" "${cmake_cross[@]}" \
    -DENABLE_PLUGIN_LOADING=OFF -DWITH_EXAMPLES=OFF -DWITH_GDK_PIXBUF=OFF \
    -DWITH_LIBDE265=ON -DWITH_LIBDE265_PLUGIN=OFF -DWITH_DAV1D=ON -DWITH_DAV1D_PLUGIN=OFF \
    -DWITH_X265=OFF -DWITH_AOM_ENCODER=OFF -DWITH_AOM_DECODER=OFF -DWITH_SvtEnc=OFF -DWITH_RAV1E=OFF \
    -DZLIB_LIBRARY="$sdk/lib/libz.a" -DZLIB_INCLUDE_DIR="$sdk/include"
for decoder in "libde265 (HEIC decoder): found (built-in)" "Dav1d (AVIF decoder): found (built-in)"; do
    if ! grep -qF "$decoder" "$work/heif-configure.log"; then
        echo "build-win-imagelibs: libheif's configure did not report \"$decoder\"" >&2
        false
    fi
done
quiet heif-build cmake --build "$work/heif" --parallel "$jobs"
quiet heif-install cmake --install "$work/heif"
licence libheif "$(srcdir libheif)/COPYING"

log "libtiff (zlib, libdeflate, JPEG, old JPEG, WebP and the built-in codecs)"
require_sdk lib/libdeflate.a lib/libjpeg.a include/libdeflate.h include/jpeglib.h
quiet tiff-configure cmake -S "$(srcdir tiff)" -B "$work/tiff" "${cmake_cross[@]}" \
    -Dtiff-tools=OFF -Dtiff-tests=OFF -Dtiff-contrib=OFF -Dtiff-docs=OFF -Dcxx=OFF \
    -Dzlib=ON -Dlibdeflate=ON -Djpeg=ON -Dold-jpeg=ON -Dwebp=ON \
    -Djbig=OFF -Dlerc=OFF -Dlzma=OFF -Dzstd=OFF -Dsphinx=OFF \
    -DZLIB_LIBRARY="$sdk/lib/libz.a" -DZLIB_INCLUDE_DIR="$sdk/include" \
    -DDeflate_LIBRARY="$sdk/lib/libdeflate.a" -DDeflate_INCLUDE_DIR="$sdk/include" \
    -DJPEG_LIBRARY="$sdk/lib/libjpeg.a" -DJPEG_INCLUDE_DIR="$sdk/include"
quiet tiff-build cmake --build "$work/tiff" --parallel "$jobs"
quiet tiff-install cmake --install "$work/tiff"
licence libtiff "$(srcdir tiff)/LICENSE.md"

log "giflib (the library alone)"
(
    cd "$(srcdir giflib)"
    objects=()
    for c in dgif_lib.c egif_lib.c gifalloc.c gif_err.c gif_font.c gif_hash.c openbsd-reallocarray.c; do
        $cross-gcc-posix -O2 -Wall -c "$c" -o "$work/${c%.c}.o"
        objects+=("$work/${c%.c}.o")
    done
    rm -f "$out/lib/libgif.a"
    $cross-gcc-ar-posix rcs "$out/lib/libgif.a" "${objects[@]}"
    install -m644 gif_lib.h "$out/include/"
)
licence giflib "$(srcdir giflib)/COPYING"

# What the cache holds: the versions built and the static libraries.
printf '%s\n' "${versions[@]}" >"$out/VERSIONS"
for lib in libwebp.a libwebpdemux.a libde265.a libdav1d.a libheif.a libtiff.a libgif.a; do
    if [ ! -f "$out/lib/$lib" ]; then
        echo "build-win-imagelibs: $lib was not built" >&2
        false
    fi
done

trap - ERR
touch "$out/.complete"
rm -rf "$work"
log "done"
echo "$out"
