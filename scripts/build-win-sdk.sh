#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Windows SDK the program is cross-built against: Qt (Core, Gui,
# Widgets, Test, the Windows platform plugin and styles) and the engine's C
# libraries (libjpeg-turbo, libspng, lcms2, libdeflate, zlib), each from
# Debian's own source package at a pinned version, with Debian's mingw-w64 and
# Debian's Qt host tools of the same version.
#
# The SDK goes into a cache folder outside the checkout, named after a key
# made of this script, the toolchain file and the pinned versions:
#   ${QUILTORA_CACHE:-/var/cache/quiltora}/win-sdk-<key>
# Nothing is done when that folder is complete; a changed key builds a new
# one. The folder's path is printed on the last line of standard output.
#   --print-path  only prints the path the SDK has (or would have)
#   --jobs N      parallel jobs (default: all cores)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

jobs=$(nproc)
print_only=0
while [ $# -gt 0 ]; do
    case $1 in
        --print-path) print_only=1 ;;
        --jobs) jobs=$2; shift ;;
        *) echo "usage: $0 [--print-path] [--jobs N]" >&2; exit 2 ;;
    esac
    shift
done

# Source packages and the versions Debian 12 serves for them. The host tools
# (qt6-base-dev-tools) must be the same Qt version as the source.
versions=(
    "qt6-base=6.4.2+dfsg-10"
    "libjpeg-turbo=1:2.1.5-2"
    "libspng=0.7.3-3"
    "lcms2=2.14-2+deb12u1"
    "libdeflate=1.14-1"
    "zlib=1:1.2.13.dfsg-1"
)
toolchain=$root/cmake/mingw-w64-x86_64-sdk.cmake
key=$( (cat "$0" "$toolchain"; printf '%s\n' "${versions[@]}") | sha256sum | cut -c1-16)
cache=${QUILTORA_CACHE:-/var/cache/quiltora}
sdk=$cache/win-sdk-$key

if [ $print_only -eq 1 ] || [ -f "$sdk/.complete" ]; then
    echo "$sdk"
    exit 0
fi

./scripts/install-deps.sh --windows

# Debian's source index, beside the machine's own binary index.
if ! apt-get source --print-uris zlib >/dev/null 2>&1; then
    uris=$(grep -h '^URIs:' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n 1 | cut -d' ' -f2)
    : "${uris:=http://deb.debian.org/debian}"
    cat >/etc/apt/sources.list.d/quiltora-src.sources <<EOF
Types: deb-src
URIs: $uris
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: ${uris%/debian}/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    apt-get update -qq
fi

work=$cache/win-sdk-$key.work
rm -rf "$work" "$sdk"
mkdir -p "$work/src" "$sdk/include" "$sdk/lib"
trap 'echo "build-win-sdk: failed; the log is in $work" >&2' ERR

export QUILTORA_WIN_SDK=$sdk
cross=x86_64-w64-mingw32
cmake_cross=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release
             -DCMAKE_INSTALL_PREFIX="$sdk" -DCMAKE_PREFIX_PATH="$sdk")
log() { echo "build-win-sdk: $*" >&2; }

cd "$work/src"
for v in "${versions[@]}"; do
    log "fetching ${v%%=*}"
    apt-get source -qq --download-only -o APT::Sandbox::User=root "$v" >/dev/null
done
for dsc in *.dsc; do
    dpkg-source -x --no-check "$dsc" >/dev/null 2>&1
done
srcdir() { find "$work/src" -maxdepth 1 -mindepth 1 -type d -name "$1-*" | head -n 1; }

log "zlib"
cmake -S "$(srcdir zlib)" -B "$work/zlib" "${cmake_cross[@]}" >/dev/null 2>&1
cmake --build "$work/zlib" --parallel "$jobs" --target zlibstatic >/dev/null
install -D -m644 "$work/zlib/libzlibstatic.a" "$sdk/lib/libz.a"
install -m644 "$(srcdir zlib)/zlib.h" "$work/zlib/zconf.h" "$sdk/include/"

log "libjpeg-turbo"
cmake -S "$(srcdir libjpeg-turbo)" -B "$work/jpeg" "${cmake_cross[@]}" -DENABLE_SHARED=OFF \
    -DWITH_TURBOJPEG=OFF -DWITH_JPEG8=OFF >/dev/null
cmake --build "$work/jpeg" --parallel "$jobs" >/dev/null
cmake --install "$work/jpeg" >/dev/null

log "libdeflate"
make -C "$(srcdir libdeflate)" -j"$jobs" CC=$cross-gcc-posix AR=$cross-gcc-ar-posix libdeflatestatic.lib >/dev/null
install -D -m644 "$(srcdir libdeflate)/libdeflatestatic.lib" "$sdk/lib/libdeflate.a"
install -m644 "$(srcdir libdeflate)/libdeflate.h" "$sdk/include/"

log "libspng"
# Its CMakeLists needs the shared library on to configure; only the static one is used.
cmake -S "$(srcdir libspng)" -B "$work/spng" "${cmake_cross[@]}" -DSPNG_SHARED=ON -DSPNG_STATIC=ON \
    -DBUILD_EXAMPLES=OFF -DZLIB_LIBRARY="$sdk/lib/libz.a" -DZLIB_INCLUDE_DIR="$sdk/include" >/dev/null
cmake --build "$work/spng" --parallel "$jobs" >/dev/null
cmake --install "$work/spng" >/dev/null

log "lcms2"
(
    cd "$(srcdir lcms2)"
    ./configure --host=$cross CC=$cross-gcc-posix --prefix="$sdk" --disable-shared --enable-static \
        --without-jpeg --without-tiff --without-zlib >/dev/null
    make -j"$jobs" -C src install >/dev/null
    make -C include install >/dev/null
)

log "Qt (about 30 minutes on two idle cores)"
qtsrc=$(srcdir qt6-base)
mkdir -p "$work/qt"
(
    cd "$work/qt"
    "$qtsrc/configure" -prefix "$sdk" -qt-host-path /usr -release -shared -nomake examples -nomake tests \
        -no-opengl -no-dbus -no-icu -no-feature-network -no-feature-sql -no-feature-printsupport \
        -no-feature-concurrent -no-feature-xml -no-feature-tabletevent -no-feature-androiddeployqt \
        -no-feature-direct2d -no-feature-directwrite3 -qt-zlib -qt-libpng -no-libjpeg -qt-freetype \
        -qt-harfbuzz -qt-pcre -qt-doubleconversion -- -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake >"$work/qt-configure.log" 2>&1
    cmake --build . --parallel "$jobs" >"$work/qt-build.log" 2>&1
    cmake --install . >"$work/qt-install.log" 2>&1
)

trap - ERR
touch "$sdk/.complete"
rm -rf "$work"
log "done"
echo "$sdk"
