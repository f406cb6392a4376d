#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs only what building, running and packaging Quiltora needs, builds
# only the program (into ./build-run, or $BUILD_DIR) and starts it: the window when a
# display is there, otherwise a batch merge of sample pictures made here.
# Arguments go to the program: ./scripts/run.sh a.jpg b.jpg merges them.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh run
build=${BUILD_DIR:-build-run}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DQUILTORA_BUILD_TESTS=OFF -DQUILTORA_BUILD_BENCH=OFF >/dev/null
# The program and what its install rules take besides it (the manual page,
# the package's changelog, the translations), so that `cmake --install` and
# `cpack -G DEB` work on this folder right away.
cmake --build "$build" --target quiltora quiltora_docs --parallel "$(nproc)"
exe=$build/app/quiltora
if [ $# -gt 0 ] || [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    exec "$exe" "$@"
fi

# Solid-colour 24-bit BMPs written by hand, so that no picture tool is
# needed. Widths are multiples of 4: the rows need no padding.
le32() { printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $((($1 >> 8) & 255)) $((($1 >> 16) & 255)) $((($1 >> 24) & 255)); }
bmp() { # file width height red green blue
    local file=$1 w=$2 h=$3 pixel
    pixel=$(printf '\\x%02x\\x%02x\\x%02x' "$6" "$5" "$4")
    {
        printf "BM$(le32 $((54 + w * h * 3)))$(le32 0)$(le32 54)"
        printf "$(le32 40)$(le32 "$w")$(le32 "$h")\\x01\\x00\\x18\\x00$(le32 0)$(le32 $((w * h * 3)))"
        printf "$(le32 2835)$(le32 2835)$(le32 0)$(le32 0)"
        printf "$pixel%.0s" $(seq $((w * h)))
    } >"$file"
}
samples=$build/samples
mkdir -p "$samples"
bmp "$samples/sky.bmp" 320 240 58 123 213
bmp "$samples/leaf.bmp" 240 320 30 180 60
bmp "$samples/rose.bmp" 400 300 233 78 119
"$exe" "$samples/sky.bmp" "$samples/leaf.bmp" "$samples/rose.bmp"
echo "No display: merged the sample pictures into $samples/MergedIMG.jpg ($(stat -c %s "$samples/MergedIMG.jpg") bytes)"
