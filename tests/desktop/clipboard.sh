#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Ctrl+C on a long merge in the real window under Xvfb, then another program
# (xclip) reads it as PNG: the PNG is the whole merge, and while that
# program reads, the window still answers a second program at once (the
# clipboard's list of types). The PNG is made when the copy is made, never
# while another program waits for it.
#
# usage: clipboard.sh QUILTORA_EXECUTABLE ARTEFACT_DIR
source "$(dirname "$0")/lib.sh"

exe=$1
desk_init clipboard "$2"
require_tools xclip identify
start_xvfb

# Three 4000x3000 noisy pictures side by side: 36 MP whose PNG takes
# seconds to encode.
pics="$DESK_WORK/pictures"
mkdir -p "$pics"
convert -size 4000x3000 xc:'rgb(255,0,0)' -seed 2 -attenuate 0.3 +noise Gaussian -quality 90 "$pics/p1.jpg"
cp "$pics/p1.jpg" "$pics/p2.jpg"
cp "$pics/p1.jpg" "$pics/p3.jpg"

start_app "$exe"
wait_until 20 "an empty preview" window_shows "$PREVIEW_X:$PREVIEW_Y:white"
add_pictures "$pics/p1.jpg" "$pics/p2.jpg" "$pics/p3.jpg"
wait_until 120 "the merged red preview" window_shows "$PREVIEW_X:$PREVIEW_Y:red" "$(tile_x 2):$TILE_Y:red"

clipboard_targets() {
    xclip -selection clipboard -o -t TARGETS 2>/dev/null
}
offers_png() {
    clipboard_targets | grep -qx 'image/png'
}
xdotool windowfocus "$WID"
xdotool key ctrl+c
wait_until 120 "the clipboard to offer image/png" offers_png
desk_log "clipboard offers: $(clipboard_targets | tr '\n' ' ')"

# The first program reads the PNG; as long as it reads, a second one asks
# again and again for the list of types, which only the window can answer.
# Each answer must come within 3 s: a window that encodes the PNG only now
# answers none until it is done.
xclip -selection clipboard -o -t image/png >"$DESK_WORK/pasted.png" 2>"$DESK_WORK/xclip.log" &
reader=$!
DESK_PIDS+=("$reader")
asked=0
while kill -0 "$reader" 2>/dev/null && ((asked < 20)); do
    asked=$((asked + 1))
    timeout 3 xclip -selection clipboard -o -t TARGETS >"$DESK_WORK/targets" 2>/dev/null ||
        desk_fail "the window did not answer a second program within 3 s while the first read the PNG (ask $asked)"
    grep -qx 'image/png' "$DESK_WORK/targets" || desk_fail "the clipboard stopped offering image/png"
done
desk_log "the window answered $asked asks while the PNG was read"
app_running

wait "$reader" || desk_fail "xclip could not read the PNG: $(cat "$DESK_WORK/xclip.log")"
size=$(identify -format '%m %wx%h' "$DESK_WORK/pasted.png") || desk_fail "xclip's PNG cannot be read"
desk_log "xclip read $(stat -c %s "$DESK_WORK/pasted.png") bytes: $size"
[ "$size" = "PNG 12000x3000" ] || desk_fail "the pasted picture is $size, not the 12000x3000 merge as PNG"
rgb=$(convert "$DESK_WORK/pasted.png" -crop 1x1+6000+1500 +repage -format '%[fx:round(255*r)] %[fx:round(255*g)] %[fx:round(255*b)]' info:)
is_colour "$rgb" red || desk_fail "the pasted picture is not the red merge: $rgb at its middle"
echo "PASS: the merge pasted into another program as PNG while the window kept answering"
