#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the program for Windows with mingw-w64 and proves it under Wine, in
# Wine prefixes of its own that are removed afterwards (one per suite run, so
# that no suite finds what another left):
#   1. the Windows SDK (Qt and the C libraries), built by build-win-sdk.sh
#      when its cache is missing (about 30 minutes on two idle cores), and
#      the image libraries on top of it (build-win-imagelibs.sh);
#   2. the whole program and its portable suites, cross-built into
#      ./build-win32 (or $BUILD_DIR; the program is app/quiltora.exe there),
#      the suites run under Wine;
#   3. the Qt-free layers' Windows side (registry, version resource, print
#      verb, starting a program, the session) and their GoogleTest suites,
#      with the image libraries' decoding check, in ./build-win32-layers;
#   4. the zip and the installer (CPack), checked by tests/win32/installer.sh,
#      their resources (manifest, version blocks) by tests/win32/resources.sh
#      and their licences by tests/win32/licenses.sh;
#   5. the program from the unpacked zip: the batch run against the Linux
#      program's output of the same files (tests/win32/batch.sh) and the
#      real window on Xvfb (tests/win32/window.sh); their screenshots and
#      logs go to <build>/wine-artefacts.
# Extra arguments go to both ctest runs. A test skipped under Wine fails the
# run unless its reason says what Wine cannot provide (tests/win32/check-skips.py).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
./scripts/install-deps.sh run windows
sdk=$(./scripts/build-win-sdk.sh | tail -n 1)
imagelibs=$(./scripts/build-win-imagelibs.sh --sdk "$sdk" | tail -n 1)

build=${BUILD_DIR:-build-win32}
layers=$build-layers
artefacts=$root/$build/wine-artefacts
scratch=$(mktemp -d)
# use_prefix NAME: a fresh Wine prefix of that name for what follows.
use_prefix() {
    export WINEPREFIX="$scratch/wine-$1"
    mkdir -p "$WINEPREFIX"
}
cleanup() {
    for prefix in "$scratch"/wine-*; do
        [ -d "$prefix" ] && WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true
    done
    rm -rf "$scratch"
}
trap cleanup EXIT
jobs=$(nproc)
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
toolchain=$root/cmake/mingw-w64-x86_64.cmake

echo "test-win32: the program and its portable suites ($build)"
# A folder left by an older form of this script held another project.
if [ -f "$build/CMakeCache.txt" ] && ! grep -qx "CMAKE_HOME_DIRECTORY:INTERNAL=$root" "$build/CMakeCache.txt"; then
    rm -rf "$build"
fi
use_prefix portable
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DQUILTORA_WIN_SDK="$sdk" \
    -DQUILTORA_WIN_IMAGELIBS="$imagelibs" -DQUILTORA_BUILD_TESTS=ON "${launcher[@]}" >/dev/null
cmake --build "$build" --parallel "$jobs"
ctest --test-dir "$build" --output-on-failure --parallel "$jobs" -L portable \
    --output-junit "$scratch/portable.xml" "$@"
python3 tests/win32/check-skips.py "$scratch/portable.xml"

echo "test-win32: the Qt-free layers' Windows side and the image libraries ($layers)"
use_prefix layers
cmake -S tests/win32 -B "$layers" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DQUILTORA_WIN_IMAGELIBS="$imagelibs" -DQUILTORA_IMAGELIBS_SDK="$sdk" "${launcher[@]}" >/dev/null
# Listing the test cases runs each test program under Wine already.
cmake --build "$layers" --parallel "$jobs"
ctest --test-dir "$layers" --output-on-failure --parallel "$jobs" --output-junit "$scratch/layers.xml" "$@"
python3 tests/win32/check-skips.py "$scratch/layers.xml"

echo "test-win32: the zip and the installer"
rm -f "$build"/quiltora-*-win64.zip "$build"/quiltora-*-win64.exe
(cd "$build" && cpack -G "ZIP;NSIS" >/dev/null)
tests/win32/installer.sh "$build"
tests/win32/resources.sh "$build"
tests/win32/licenses.sh "$build"

# The Linux program for the batch comparison: the one the suites were built
# with (./build) or, when there is none, the program alone.
linux_exe=${LINUX_QUILTORA:-build/app/quiltora}
if [ ! -x "$linux_exe" ]; then
    ./scripts/install-deps.sh run
    cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DQUILTORA_BUILD_TESTS=OFF -DQUILTORA_BUILD_BENCH=OFF >/dev/null
    cmake --build build-run --target quiltora --parallel "$jobs"
    linux_exe=build-run/app/quiltora
fi
# The program as users get it: the zip, unpacked.
unzip -q "$build"/quiltora-*-win64.zip -d "$scratch/zip"
program=$(dirname "$(find "$scratch/zip" -name quiltora.exe | head -n 1)")
linux_exe=$(realpath "$linux_exe")
mkdir -p "$artefacts"
echo "test-win32: the batch run against the Linux program's"
tests/win32/batch.sh "$program" "$linux_exe" "$artefacts/batch"
echo "test-win32: the window on Xvfb"
tests/win32/window.sh "$program" "$artefacts/window"
echo "test-win32: all passed"
