#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The real window at a device pixel ratio of 2 (QT_SCALE_FACTOR=2) under
# Xvfb: its geometry doubles on the screen, and a picture of one-pixel
# columns, exactly twice the preview's logical size, shows every column in
# the preview. Screenshot: desktop-artefacts/sharp-2x.png.
#
# usage: sharp.sh QUILTORA_EXECUTABLE ARTEFACT_DIR
source "$(dirname "$0")/lib.sh"

exe=$1
desk_init sharp "$2"
start_xvfb 1600x1200

pics="$DESK_WORK/pictures"
mkdir -p "$pics"
# 1022 x 574: the preview's 511 x 287 at twice the pixels.
convert -size 2x1 xc:black -fill white -draw 'point 1,0' -write mpr:pair +delete \
    -size 1022x574 tile:mpr:pair "PNG24:$pics/stripes.png"

start_app "$exe" QT_SCALE_FACTOR=2
size=$(xwininfo -id "$WID" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')
[ "$size" = "1154x1114" ] || desk_fail "the window is $size on the screen, not 1154x1114 (577x557 at 2x)"

click_at $((ADD_X * 2)) $((ADD_Y * 2))
answer_dialog "Open" "$pics/stripes.png"
# The preview: img1 at (33,17) logical, (66,34) on the screen, 1022x574.
shows_stripes() {
    window_shot "$DESK_WORK/shot.png" || return 1
    local steps
    steps=$(convert "$DESK_WORK/shot.png" -crop 800x1+166+321 +repage -colorspace gray -depth 8 txt:- |
        awk -F'[(,)]' 'NR > 1 { v = $3 + 0; if (NR > 2 && (v - last > 128 || last - v > 128)) n++; last = v }
                        END { print n + 0 }')
    [ "$steps" -ge 790 ]
}
wait_until 20 "the preview to show every one-pixel column" shows_stripes
cp "$DESK_WORK/shot.png" "$DESK_ARTEFACTS/sharp-2x.png"
convert "$DESK_WORK/shot.png" -crop 200x120+466+261 +repage -scale 400% "$DESK_ARTEFACTS/sharp-2x-detail.png"
app_running
desk_log "PASS: window 1154x1114, preview shows the 1-px columns"
