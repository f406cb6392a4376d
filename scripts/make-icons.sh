#!/usr/bin/env bash
# Renders the application icon's PNG sizes from its SVG into
# app/data/icons/hicolor. The PNGs are kept in git so that building the
# program needs no SVG renderer; run this after changing the SVG
# (rsvg-convert comes with the package group of install-deps.sh).
set -euo pipefail
cd "$(dirname "$0")/../app/data/icons"
for size in 16 22 24 32 48 64 128 256; do
    mkdir -p "hicolor/${size}x${size}/apps"
    rsvg-convert -w "$size" -h "$size" org.kestrova.Quiltora.svg \
        -o "hicolor/${size}x${size}/apps/org.kestrova.Quiltora.png"
done
