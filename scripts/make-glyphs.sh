#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Draws the window's glyphs (print, delete, clear) into ui/glyphs/ at their
# size and at twice it (name@2x.png, for screens with a device pixel ratio of
# 2), on transparent backgrounds, with ImageMagick. The shapes are given in the
# glyph's own pixels and scaled, so both sizes are drawn sharp, never one
# enlarged from the other. Run it after changing a shape; commit the PNGs.
set -euo pipefail
cd "$(dirname "$0")/../ui/glyphs"

# glyph NAME WIDTH HEIGHT DRAW...: NAME.png at WIDTH x HEIGHT and NAME@2x.png
# at twice that, each DRAW argument one -draw primitive in 1x coordinates.
glyph() {
    local name=$1 width=$2 height=$3 scale out
    shift 3
    for scale in 1 2; do
        out="$name.png"
        [ "$scale" -eq 2 ] && out="$name@2x.png"
        local args=()
        local primitive
        for primitive in "$@"; do
            args+=(-draw "scale $scale,$scale $primitive")
        done
        convert -size "$((width * scale))x$((height * scale))" xc:none -strokewidth 1 "${args[@]}" \
            -define png:exclude-chunks=date,time -strip "PNG32:$out"
    done
}

# printer DX BORDER TOP BODY LAMP LINES: one printer, DX pixels from the left.
printer() {
    local dx=$1 border=$2 top=$3 body=$4 lamp=$5 lines=$6
    printf '%s\n' \
        "fill $top stroke $border rectangle $((dx + 6)).5,3.5 $((dx + 17)).5,9.5" \
        "fill $body stroke $border roundrectangle $((dx + 2)).5,8.5 $((dx + 21)).5,17.5 1,1" \
        "fill $lamp stroke none rectangle $((dx + 16)),11 $((dx + 19)),12.5" \
        "fill white stroke $border rectangle $((dx + 6)).5,14.5 $((dx + 17)).5,21.5" \
        "fill none stroke $lines line $((dx + 8)),17.5 $((dx + 15)),17.5" \
        "fill none stroke $lines line $((dx + 8)),19.5 $((dx + 15)),19.5"
}

# Print: 48 x 24, the normal image and the disabled one side by side.
mapfile -t normal < <(printer 0 '#1f3a60' '#4a6da8' '#dde6f0' '#2fbf4f' '#8a9bb5')
mapfile -t disabled < <(printer 24 '#5f5f5f' '#8a8a8a' '#dcdcdc' '#b0b0b0' '#a0a0a0')
glyph print 48 24 "${normal[@]}" "${disabled[@]}"

# Delete: 32 x 32, a white cross on a red disc.
glyph delete 32 32 \
    "fill #e0393e stroke none circle 16,16 16,2.5" \
    "fill none stroke white stroke-width 4 stroke-linecap square line 11,11 21,21" \
    "fill none stroke white stroke-width 4 stroke-linecap square line 21,11 11,21"

# Clear: 24 x 24, a waste bin.
glyph clear 24 24 \
    "fill #5a5a5a stroke none rectangle 9,2 15,4" \
    "fill #5a5a5a stroke none rectangle 4,4.5 20,6.5" \
    "fill #d8d8d8 stroke #5a5a5a roundrectangle 6.5,7.5 17.5,21.5 1,1" \
    "fill none stroke #5a5a5a line 9.5,10 9.5,19" \
    "fill none stroke #5a5a5a line 12,10 12,19" \
    "fill none stroke #5a5a5a line 14.5,10 14.5,19"
