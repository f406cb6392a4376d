#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Types the start of a name into the open dialog of the real window under
# Xvfb, lets the completion list show, finishes the name and presses Return:
# the dialog ends, its completion list must end with it, and the next click
# must reach the window.
#
# usage: completion.sh QUILTORA_EXECUTABLE ARTEFACT_DIR
source "$(dirname "$0")/lib.sh"

exe=$1
desk_init completion "$2"
start_xvfb

pics="$DESK_WORK/pictures"
mkdir -p "$pics"
make_picture "$pics/apple.png" 255 0 0
make_picture "$pics/apricot.png" 0 0 255

start_app "$exe"

# Visible top-level windows of the program other than the main window and
# the dialog: the completion list is one.
other_windows() {
    local w name
    for w in $(xdotool search --onlyvisible --pid "$APP_PID" 2>/dev/null); do
        name=$(xdotool getwindowname "$w" 2>/dev/null || true)
        if [ "$w" != "$WID" ] && [ "$name" != "Open" ]; then
            echo "$w"
        fi
    done
}
a_popup_shows() { [ -n "$(other_windows)" ]; }
no_popup_shows() { [ -z "$(other_windows)" ]; }

click_at "$ADD_X" "$ADD_Y"
wait_until 20 "the \"Open\" dialog" dialog_window "Open"
dlg=$(dialog_window "Open")
xdotool windowfocus "$dlg"
xdotool type --delay 20 "$pics/ap"
wait_until 20 "the completion list under the name field" a_popup_shows
import -window root "$DESK_ARTEFACTS/completion-list.png"
desk_log "completion list shows: $(other_windows | tr '\n' ' ')"
xdotool type --delay 20 "ple.png"
xdotool key Return
wait_until 20 "the dialog to close" no_dialog "Open"
wait_until 20 "the tile of apple.png" window_shows "$(tile_x 0):$TILE_Y:red"
# The list goes with its dialog and stays gone.
wait_until 5 "the completion list to close with the dialog" no_popup_shows
sleep 1
no_popup_shows || desk_fail "the completion list came back after its dialog closed"
import -window root "$DESK_ARTEFACTS/completion-after.png"

# The next click reaches the window: 添加图片 opens the dialog again.
click_at "$ADD_X" "$ADD_Y"
wait_until 20 "the click to reach the window and open the dialog" dialog_window "Open"
xdotool key Escape
wait_until 20 "the dialog to close" no_dialog "Open"
app_running
desk_log "PASS"
