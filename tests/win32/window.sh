#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The real window of the Windows program under Wine on a private X server:
# `quiltora.exe` with no argument opens "Quiltora-<version>" with a client
# area of 577 x 557 and its Chinese texts drawn as glyphs, not boxes; three
# pictures added through the open dialog show as tiles and in the preview;
# the layout and the gap changed with the mouse; Save writes a PNG through
# the save dialog; closing the window writes the three settings to the
# registry. Wine's own dialogs are driven with xdotool. Last, batch runs
# started through the shell, without standard streams: a failing one reports
# in the "Application Error" box and ends with 1 once it is answered.
#
# usage: window.sh EXE_DIR ARTEFACT_DIR
# exit: 0 pass, 1 fail, 77 skipped (Wine or the X tools missing)
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/desktop/lib.sh
source "$here/../desktop/lib.sh"
# shellcheck source=tests/win32/wine-lib.sh
source "$here/wine-lib.sh"

if [ $# -ne 2 ]; then
    echo "usage: $0 EXE_DIR ARTEFACT_DIR" >&2
    exit 1
fi
exe_dir=$1
desk_init win32-window "$2"
for tool in Xvfb xdotool xwininfo xdpyinfo import convert identify python3; do
    command -v "$tool" >/dev/null 2>&1 || desk_skip "$tool is not installed"
done
wine_require "$exe_dir"
version=$(sed -n 's/^project(Quiltora VERSION \([0-9.]*\).*/\1/p' "$here/../../CMakeLists.txt")
[ -n "$version" ] || desk_fail "no version in CMakeLists.txt"
caption="Quiltora-$version"

start_xvfb 1024x768
wine_prefix

pics="$DESK_WORK/pictures"
mkdir -p "$pics" "$DESK_WORK/out"
make_picture "$pics/a.png" 255 0 0
make_picture "$pics/b.png" 0 255 0
make_picture "$pics/c.png" 0 0 255

# The main window by its exact caption.
main_window() {
    local w
    w=$(xdotool search --onlyvisible --name "^${caption//./\\.}\$" 2>/dev/null | head -n 1)
    [ -n "$w" ] && echo "$w"
}

start=$(now)
(cd "$DESK_WORK" && wine_in_prefix wine "$QUILTORA_EXE") \
    </dev/null >"$DESK_WORK/app.log" 2>&1 &
APP_PID=$!
DESK_PIDS+=("$APP_PID")
wait_until 90 "the window \"$caption\" to show" main_window
WID=$(main_window)
window_seconds=$(since "$start")
desk_log "window $WID \"$(xdotool getwindowname "$WID")\" shown ${window_seconds}s after the start"

# The window's X window is its client area: Wine leaves the frame to a window
# manager, and there is none. Its content must then be the program's own
# layout at the program's own coordinates (checked below by the controls'
# colours); a frame drawn into it would shift them.
read -r width height < <(xwininfo -id "$WID" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w, h }')
xwininfo -id "$WID" -tree >"$DESK_ARTEFACTS/window-xwininfo.txt" 2>&1 || true
[ "$width x $height" = "577 x 557" ] || desk_fail "the client area is $width x $height, expected 577 x 557"
desk_log "client area $width x $height"

# The empty window: white preview and strip.
wait_until 30 "an empty preview and strip" window_shows \
    "$PREVIEW_X:$PREVIEW_Y:white" "$(tile_x 0):$TILE_Y:white"
sleep 0.5
window_shot "$DESK_ARTEFACTS/window-empty.png"
desk_log "screenshot: $DESK_ARTEFACTS/window-empty.png"

# The Chinese texts: the button 添加图片 and the motto in the status bar are
# drawn with as many different glyph shapes as they have characters. Boxes in
# place of missing glyphs would all be the same shape.
check_glyphs() {
    local shot=$1 what=$2 want=$3 found distinct
    shift 3
    read -r found distinct < <(distinct_glyphs "$shot" "$@") ||
        desk_fail "could not read the $what from $shot"
    desk_log "$what in $(basename "$shot"): $found marks, $distinct different shapes"
    ((distinct >= want)) || desk_fail "the $what in $shot shows $distinct different shapes among $found marks, expected at least $want: the Chinese characters are not drawn"
}
check_chinese() {
    check_glyphs "$1" "caption of the add button (添加图片)" 4 36 470 90 46
    check_glyphs "$1" "motto in the status bar (不积跬步，无以至千里。)" 9 250 540 320 16
}
check_chinese "$DESK_ARTEFACTS/window-empty.png"

# Wine's file dialogs are windows of their own without a name: the dialog is
# the visible window that the click brought, larger than Wine's 1 x 1 helper
# windows.
visible_windows() {
    xdotool search --onlyvisible --name '' 2>/dev/null | sort
}
new_window() {
    local w width
    for w in $(comm -13 <(echo "$WINDOWS_BEFORE") <(visible_windows)); do
        width=$(xwininfo -id "$w" 2>/dev/null | awk '/Width:/ { print $2 }')
        if [ "$w" != "$WID" ] && [ -n "$width" ] && ((width > 1)); then
            echo "$w"
            return 0
        fi
    done
    return 1
}
window_gone() {
    ! visible_windows | grep -qx "$1"
}

# dialog_by_click WHAT X Y ACTION...: clicks at (X, Y) in the window, waits
# for the dialog, then for each ACTION either presses keys ("key K...") or
# types the text into the focused field; waits for the dialog to go.
dialog_by_click() {
    local what=$1 x=$2 y=$3 dlg action
    shift 3
    WINDOWS_BEFORE=$(visible_windows)
    click_at "$x" "$y"
    wait_until 30 "the $what dialog" new_window
    dlg=$(new_window)
    desk_log "$what dialog: window $dlg, $(xwininfo -id "$dlg" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w " x " h }')"
    # The name field has the focus once the dialog has listed its folder.
    sleep 1
    xdotool windowfocus "$dlg"
    for action in "$@"; do
        if [[ $action == "key "* ]]; then
            # What the dialog shows before it is answered, for the artefacts.
            if [ "$action" = "${*: -1}" ]; then
                import -window "$dlg" "PNG24:$DESK_ARTEFACTS/dialog-$what.png" 2>/dev/null || true
            fi
            read -r -a keys <<<"${action#key }"
            xdotool key --delay 100 "${keys[@]}"
        else
            xdotool type --delay 20 "$action"
        fi
        sleep 0.5
    done
    wait_until 30 "the $what dialog to close" window_gone "$dlg"
}

folder=$(windows_path "$pics")
# Wine leaves the folder's path in the field after opening it: selected
# first (Home, Shift+End), it is replaced by the names.
dialog_by_click open "$ADD_X" "$ADD_Y" "$folder" "key Return" "key Home shift+End" \
    '"a.png" "b.png" "c.png"' "key Return"
desk_log "added a, b, c through the open dialog"
app_running

wait_until 30 "the tiles a, b, c and their merge" window_shows \
    "$(tile_x 0):$TILE_Y:red" "$(tile_x 1):$TILE_Y:green" "$(tile_x 2):$TILE_Y:blue" \
    "$PREVIEW_X:$PREVIEW_Y:green" "$((PREVIEW_X - 170)):$PREVIEW_Y:red" "$((PREVIEW_X + 170)):$PREVIEW_Y:blue"
window_shot "$DESK_ARTEFACTS/window-pictures.png"
check_chinese "$DESK_ARTEFACTS/window-pictures.png"

# Vertical layout (纵向拼接) and the gap one up (2 to 3), with the mouse.
click_at 156 506
click_at 410 471
wait_until 30 "the vertical merge in the preview" window_shows \
    "$PREVIEW_X:$((PREVIEW_Y - 90)):red" "$PREVIEW_X:$PREVIEW_Y:green" "$PREVIEW_X:$((PREVIEW_Y + 90)):blue"
window_shot "$DESK_ARTEFACTS/window-vertical.png"

# Save through the save dialog: the second file type (PNG) chosen in the
# type list (Tab, Down, back with Shift+Tab), then the name typed, as a user
# asking for a PNG does. The order matters under Wine: its dialog gives a
# typed name that does not match the chosen type that type's extension
# ("merged.png.jpg" under the first type, JPEG), and choosing a type after
# typing appends it ("merged.png.png").
out="$DESK_WORK/out/merged.png"
dialog_by_click save "$SAVE_X" "$SAVE_Y" "key Tab Down shift+Tab" "$(windows_path "$out")" "key Return"
saved() {
    [ -s "$out" ]
}
wait_until 30 "$out to be written" saved
saved_as=$(identify -format '%m %w %h' "$out" 2>&1) || true
[ "$saved_as" = "PNG 100 306" ] || desk_fail "$out is \"$saved_as\", expected a 100x306 PNG; the folder holds: $(ls -A "$DESK_WORK/out")"
cp "$out" "$DESK_ARTEFACTS/merged.png"
# Top to bottom: red, a gap of 3 rows, green, gap, blue. A PNG keeps the gaps
# fully transparent; the pictures are opaque.
points=("50,0" "50,99" "50,100" "50,102" "50,103" "50,152" "50,202" "50,203" "50,205" "50,206" "50,305")
wants=(red red clear clear green green green clear clear blue blue)
format=""
for point in "${points[@]}"; do
    format+="%[fx:round(255*p{$point}.a)] "
done
read -r -a alphas < <(convert "$out" -format "$format\n" info:)
mapfile -t got < <(rgb_at "$out" "${points[@]}")
failures=0
for i in "${!points[@]}"; do
    if [ "${wants[i]}" = clear ]; then
        ok=$((${alphas[i]:-255} == 0))
    else
        ok=0
        if ((${alphas[i]:-0} == 255)) && is_colour "${got[i]:-none}" "${wants[i]}"; then
            ok=1
        fi
    fi
    if ((ok == 0)); then
        echo "pixel (${points[i]}) of the saved picture is (${got[i]:-unread}) with alpha ${alphas[i]:-unread}, expected ${wants[i]}" >&2
        failures=$((failures + 1))
    fi
done
((failures == 0)) || desk_fail "the saved picture is not a, b, c one above the other with transparent gaps of 3"
desk_log "saved $(identify -format '%m %wx%h' "$out")"

# Closing the window (Alt+F4, the system's close command) ends the program
# with code 0 and writes the settings.
xdotool windowfocus "$WID"
xdotool key --window "$WID" alt+F4
closed() {
    ! kill -0 "$APP_PID" 2>/dev/null
}
wait_until 30 "the program to end after the window closed" closed
status=0
wait "$APP_PID" || status=$?
((status == 0)) || desk_fail "the program ended with $status after its window closed"

wine_in_prefix wine reg query 'HKCU\SOFTWARE\Kestrova\Tilemoor' 2>/dev/null | tr -d '\r' >"$DESK_ARTEFACTS/registry.txt" ||
    desk_fail "no settings key HKCU\\SOFTWARE\\Kestrova\\Tilemoor after closing"
registry_value() {
    awk -v name="$1" '$1 == name { print $2, $3 }' "$DESK_ARTEFACTS/registry.txt"
}
for pair in rbHeng=0x0 seJianGe=0x3 seZhiLiang=0x50; do
    name=${pair%%=*}
    want=${pair#*=}
    value=$(registry_value "$name")
    [ "$value" = "REG_DWORD $want" ] || desk_fail "registry value $name is \"$value\", expected REG_DWORD $want"
done
# Beside them the folder of the last dialog, the save's (Qt writes it with
# forward slashes).
last_folder=$(awk '$1 == "LastFolder" && $2 == "REG_SZ" { sub(/^[ \t]*LastFolder[ \t]+REG_SZ[ \t]+/, ""); print }' \
    "$DESK_ARTEFACTS/registry.txt")
[ "${last_folder//\//\\}" = "$(windows_path "$DESK_WORK/out")" ] ||
    desk_fail "registry value LastFolder is \"$last_folder\", expected the folder of the saved picture"
desk_log "registry: $(grep -E 'rbHeng|seJianGe|seZhiLiang' "$DESK_ARTEFACTS/registry.txt" | tr -s ' ' | tr '\n' ';')"

# Batch runs started the way Explorer starts a program, through the shell
# (start.exe) and so without standard streams: a completed run says nothing
# and ends with 0; a failing one shows its report in a box titled
# "Application Error", and ends with 1 once the box is answered.
run_started() {
    (cd "$DESK_WORK" && wine_in_prefix wine start /wait "$(windows_path "$QUILTORA_EXE")" "$@") \
        </dev/null >>"$DESK_WORK/start.log" 2>&1
}
error_box() {
    local w
    w=$(xdotool search --onlyvisible --name '^Application Error$' 2>/dev/null | head -n 1)
    [ -n "$w" ] && echo "$w"
}
status=0
run_started "$(windows_path "$pics/a.png")" "$(windows_path "$pics/b.png")" || status=$?
((status == 0)) || desk_fail "a batch run started through the shell ended with $status: $(cat "$DESK_WORK/start.log")"
[ -s "$pics/MergedIMG.jpg" ] || desk_fail "the batch run started through the shell wrote no MergedIMG.jpg"
! error_box >/dev/null || desk_fail "a completed batch run showed an error box"
rm "$pics/MergedIMG.jpg"

run_started "$(windows_path "$pics/a.png")" "$(windows_path "$pics/missing.png")" &
start_pid=$!
DESK_PIDS+=("$start_pid")
wait_until 30 "the \"Application Error\" box of a failing batch run" error_box
box=$(error_box)
import -window "$box" "PNG24:$DESK_ARTEFACTS/error-box.png"
desk_log "\"Application Error\" box $box: $DESK_ARTEFACTS/error-box.png"
xdotool windowfocus "$box"
xdotool key Return
box_answered() {
    ! kill -0 "$start_pid" 2>/dev/null
}
wait_until 30 "the failing batch run to end once its box was answered" box_answered
status=0
wait "$start_pid" || status=$?
((status == 1)) || desk_fail "the failing batch run started through the shell ended with $status, expected 1"
[ ! -e "$pics/MergedIMG.jpg" ] || desk_fail "the failing batch run left a MergedIMG.jpg"

echo "PASS: quiltora.exe window under Wine: caption $caption, client 577 x 557, Chinese glyphs drawn," \
    "pictures added and saved through Wine's dialogs, settings in the registry, batch errors in a box" \
    "(prefix boot ${WINE_BOOT_SECONDS}s, window after ${window_seconds}s)"
