#!/usr/bin/env bash
# Sets everything up, builds, and starts Quiltora: the window when a display
# is there, otherwise a batch merge of sample pictures made here.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
# The program alone: the test suites need packages of their own (test.sh).
./scripts/build.sh -DQUILTORA_BUILD_TESTS=OFF
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    exec ./build/app/quiltora
fi
samples=build/samples
mkdir -p "$samples"
convert -size 640x480 gradient:'#3a7bd5-#00d2ff' "$samples/sky.jpg"
convert -seed 7 -size 480x640 plasma:fractal "$samples/plasma.png"
convert -size 800x600 pattern:checkerboard -fill '#e94e77' -colorize 40 BMP3:"$samples/checks.bmp"
./build/app/quiltora "$samples/sky.jpg" "$samples/plasma.png" "$samples/checks.bmp"
echo "No display: merged the sample pictures into $samples/MergedIMG.jpg"
identify "$samples/MergedIMG.jpg"
