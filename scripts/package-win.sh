#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the program for Windows and its two packages:
#   quiltora-<version>-win64.zip   unpack anywhere, run quiltora.exe
#   quiltora-<version>-win64.exe   installer (Program Files\Quiltora, Start
#                                  menu, "Open with"; /S installs silently)
#
#   scripts/package-win.sh         build folder ./build-win32 (or $BUILD_DIR)
#
# Installs missing Debian packages (install-deps.sh), builds the Windows SDK
# when its cache is missing (build-win-sdk.sh, about 30 minutes on two cores)
# and the image libraries on top of it (build-win-imagelibs.sh),
# configures the project with cmake/mingw-w64-x86_64.cmake against the SDK,
# builds it (the program at <build>/app/quiltora.exe), runs CPack and prints
# the two packages' paths on the last two lines.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${BUILD_DIR:-build-win32}

./scripts/install-deps.sh run windows
sdk=$(./scripts/build-win-sdk.sh | tail -n 1)
imagelibs=$(./scripts/build-win-imagelibs.sh --sdk "$sdk" | tail -n 1)

launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DQUILTORA_WIN_SDK="$sdk" -DQUILTORA_WIN_IMAGELIBS="$imagelibs" "${launcher[@]}" >/dev/null
cmake --build "$build" --parallel "$(nproc)"
rm -f "$build"/quiltora-*-win64.zip "$build"/quiltora-*-win64.exe
(cd "$build" && cpack -G "ZIP;NSIS" >/dev/null)

version=$(sed -n 's/^project(Quiltora VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
for package in "$build/quiltora-$version-win64.zip" "$build/quiltora-$version-win64.exe"; do
    if [ ! -f "$package" ]; then
        echo "package-win.sh: $package was not made" >&2
        exit 1
    fi
    realpath "$package"
done
