#!/usr/bin/env bash
# Cross-builds the Windows-only layers and their tests with mingw-w64 and runs
# them under Wine, in a Wine prefix of their own that is removed afterwards.
# Extra arguments go to ctest. Build directory: ./build-win32 (or $BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
./scripts/install-deps.sh windows

build=${BUILD_DIR:-build-win32}
scratch=$(mktemp -d)
export WINEPREFIX="$scratch/wine"
cleanup() {
    wineserver -k >/dev/null 2>&1 || true
    rm -rf "$scratch"
}
trap cleanup EXIT

cmake -S tests/win32 -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" >/dev/null
# Listing the test cases runs each test program under Wine already.
cmake --build "$build" --parallel "$(nproc)"
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" "$@"
