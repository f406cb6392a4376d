#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Renders the application icon's PNG sizes from its SVG into
# app/data/icons/hicolor, and the Windows icon from them. The PNGs are kept in git so that building the
# program needs no SVG renderer; run this after changing the SVG
# (rsvg-convert and icotool come with the package group of install-deps.sh).
set -euo pipefail
cd "$(dirname "$0")/../app/data/icons"
for size in 16 22 24 32 48 64 128 256; do
    mkdir -p "hicolor/${size}x${size}/apps"
    rsvg-convert -w "$size" -h "$size" org.kestrova.Quiltora.svg \
        -o "hicolor/${size}x${size}/apps/org.kestrova.Quiltora.png"
done
# The Windows icon (quiltora.exe's resource, app/quiltora.rc.in) from the
# same PNGs: 16 to 48 as bitmaps for every consumer, 64 to 256 stored as PNG
# inside the .ico (read by Windows since Vista), which keeps it small.
h=hicolor
icotool -c -o org.kestrova.Quiltora.ico \
    "$h/16x16/apps/org.kestrova.Quiltora.png" "$h/24x24/apps/org.kestrova.Quiltora.png" \
    "$h/32x32/apps/org.kestrova.Quiltora.png" "$h/48x48/apps/org.kestrova.Quiltora.png" \
    --raw="$h/64x64/apps/org.kestrova.Quiltora.png" --raw="$h/128x128/apps/org.kestrova.Quiltora.png" \
    --raw="$h/256x256/apps/org.kestrova.Quiltora.png"
