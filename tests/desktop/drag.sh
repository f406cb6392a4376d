#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Drags the first tile onto the third in the real window under Xvfb and
# checks that the saved picture has the two pictures swapped.
#
# usage: drag.sh QUILTORA_EXECUTABLE ARTEFACT_DIR
source "$(dirname "$0")/lib.sh"

exe=$1
desk_init drag "$2"
start_xvfb

pics="$DESK_WORK/pictures"
mkdir -p "$pics"
make_picture "$pics/a.png" 255 0 0
make_picture "$pics/b.png" 0 255 0
make_picture "$pics/c.png" 0 0 255

start_app "$exe"
wait_until 20 "an empty preview and strip" window_shows \
    "$PREVIEW_X:$PREVIEW_Y:white" "$(tile_x 0):$TILE_Y:white"

add_pictures "$pics/a.png" "$pics/b.png" "$pics/c.png"
desk_log "added a, b, c"
# Tiles red, green, blue; the preview is the merge with green in the middle.
wait_until 20 "the tiles a, b, c and their merge" window_shows \
    "$(tile_x 0):$TILE_Y:red" "$(tile_x 1):$TILE_Y:green" "$(tile_x 2):$TILE_Y:blue" \
    "$PREVIEW_X:$PREVIEW_Y:green" "$((PREVIEW_X - 170)):$PREVIEW_Y:red" "$((PREVIEW_X + 170)):$PREVIEW_Y:blue"

# Press on tile 0, move in small steps past the 5-px threshold and across to
# tile 2, rest there so the drop target answers, release.
from=$(tile_x 0)
to=$(tile_x 2)
xdotool mousemove --window "$WID" "$from" "$TILE_Y"
xdotool mousedown 1
for ((x = from + 2; x < to; x += 8)); do
    xdotool mousemove --window "$WID" "$x" "$TILE_Y"
    sleep 0.02
done
for dy in 0 1 0; do
    xdotool mousemove --window "$WID" "$to" $((TILE_Y + dy))
    sleep 0.1
done
xdotool mouseup 1
desk_log "dragged tile 0 onto tile 2"
app_running

wait_until 20 "the tiles c, b, a" window_shows \
    "$(tile_x 0):$TILE_Y:blue" "$(tile_x 1):$TILE_Y:green" "$(tile_x 2):$TILE_Y:red"

out="$DESK_WORK/out/merged.png"
mkdir -p "$(dirname "$out")"
click_at "$SAVE_X" "$SAVE_Y"
answer_dialog "Save As" "$out"
saved_picture() {
    [ -s "$out" ] && [ "$(identify -format '%m %w %h' "$out")" = "PNG 300 100" ]
}
wait_until 20 "a 300x100 PNG at $out" saved_picture
desk_log "saved $(identify -format '%m %wx%h' "$out")"

# The first, middle and last column of each third, top, middle and bottom.
points=()
wants=()
for x in 0 50 99 100 150 199 200 250 299; do
    case $((x / 100)) in
    0) want=blue ;;
    1) want=green ;;
    2) want=red ;;
    esac
    for y in 0 50 99; do
        points+=("$x,$y")
        wants+=("$want")
    done
done
mapfile -t got < <(rgb_at "$out" "${points[@]}")
failures=0
for i in "${!points[@]}"; do
    if ! is_colour "${got[i]:-none}" "${wants[i]}"; then
        echo "pixel (${points[i]}) of the saved picture is (${got[i]:-unread}), expected ${wants[i]}" >&2
        failures=$((failures + 1))
    fi
done
((failures == 0)) || desk_fail "the saved picture is not c, b, a"

# The preview shows the saved order too; keep the window as an artefact.
wait_until 20 "the preview of c, b, a" window_shows \
    "$((PREVIEW_X - 170)):$PREVIEW_Y:blue" "$PREVIEW_X:$PREVIEW_Y:green" "$((PREVIEW_X + 170)):$PREVIEW_Y:red"
window_shot "$DESK_ARTEFACTS/drag-window.png"
desk_log "screenshot: $DESK_ARTEFACTS/drag-window.png"
echo "PASS: tile 0 dropped on tile 2 gives c, b, a"
