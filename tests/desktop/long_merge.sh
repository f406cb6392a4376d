#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A long merge in the real window under Xvfb: sixteen 12 MP pictures added
# through the open dialog. While the merge runs, the window has repainted
# where the dialog was and shows its progress in the status bar; the
# progress goes when the merge is done. Then, in a new window, a merge that
# takes far longer than the test needs to answer its progress is cancelled
# with Esc: no error box, the preview stays as the merge before left it.
# Screenshots taken during the merges are kept as artefacts.
#
# usage: long_merge.sh QUILTORA_EXECUTABLE ARTEFACT_DIR
source "$(dirname "$0")/lib.sh"

exe=$1
desk_init long_merge "$2"
start_xvfb

pics="$DESK_WORK/pictures"
mkdir -p "$pics"
convert -size 4000x3000 xc:'rgb(255,0,0)' -seed 1 -attenuate 0.3 +noise Gaussian -quality 90 "$pics/p01.jpg"
names=()
for i in $(seq -w 1 16); do
    [ "$i" = 01 ] || cp "$pics/p01.jpg" "$pics/p$i.jpg"
    names+=("$pics/p$i.jpg")
done
desk_log "made 16 pictures of $(identify -format '%wx%h' "$pics/p01.jpg")"

start_app "$exe"
wait_until 20 "an empty preview" window_shows "$PREVIEW_X:$PREVIEW_Y:white"

# The status bar's free panel: from x 244 to the right edge, y 538 to 556.
readonly FREE_X=250 FREE_Y=539 FREE_W=320 FREE_H=16
# progress_in SHOT: the share of the free panel in the progress bar's
# highlight colour (blue well above red).
progress_in() {
    convert "$1" -crop "${FREE_W}x${FREE_H}+${FREE_X}+${FREE_Y}" +repage \
        -fx '(b - r > 0.25) ? 1 : 0' -format '%[fx:mean]' info:
}
shows_progress() {
    local share
    share=$(progress_in "$1")
    awk -v s="$share" 'BEGIN { exit !(s > 0.02) }'
}
# Where the dialog stood, the window must show its own pixels again: the
# empty preview stays white, nothing black or grey of the dialog, and the
# new tiles show at once, each as a neutral square with its file's name
# until its thumbnail comes (on a quick machine the third tile may already
# show its red picture). On a failure the colours seen are printed.
shows_window_again() {
    local rgb
    mapfile -t rgb < <(rgb_at "$1" "$PREVIEW_X,$PREVIEW_Y" "60,60" "520,280" "$(tile_x 2),345")
    ((${#rgb[@]} == 4)) || return 1
    local c
    for c in "${rgb[@]:0:3}"; do
        is_colour "$c" white || { echo "seen: ${rgb[*]}" >&2; return 1; }
    done
    is_colour "${rgb[3]}" neutral || is_colour "${rgb[3]}" red || { echo "seen: ${rgb[*]}" >&2; return 1; }
}

# watch_merge PREFIX: screenshots every ~0.1 s while the merge runs, until
# its progress has gone again (or 60 s). Prints the number of shots that
# show the progress and the distinct progress shares seen.
watch_merge() {
    local prefix=$1 n=0 seen=0 shares="" share started=0 deadline=$((SECONDS + 60))
    while ((SECONDS < deadline)); do
        n=$((n + 1))
        local shot="$DESK_ARTEFACTS/$prefix-$(printf %02d "$n").png"
        window_shot "$shot" || continue
        if shows_progress "$shot"; then
            started=1
            seen=$((seen + 1))
            share=$(progress_in "$shot")
            shares+="$share "
            shows_window_again "$shot" || desk_fail "dialog remains painted over the window during the merge ($shot)"
        else
            rm -f "$shot"
            ((started)) && break
        fi
        sleep 0.05
    done
    echo "$seen ${shares% }"
}

# The open dialog closes and the merge starts at once.
click_at "$ADD_X" "$ADD_Y"
quoted=""
for f in "${names[@]}"; do
    quoted+="\"$f\" "
done
answer_dialog "Open" "${quoted% }"
desk_log "dialog closed, merge running"
read -r seen shares < <(watch_merge long-merge)
desk_log "progress seen in $seen screenshots; shares: $shares"
((seen >= 2)) || desk_fail "the progress showed in $seen screenshots only: no live window during the merge"
# Live: the progress moved between screenshots.
distinct=$(tr ' ' '\n' <<<"$shares" | sort -u | wc -l)
((distinct >= 2)) || desk_fail "the progress never moved: $shares"
wait_until 60 "the merged red preview and tiles" window_shows \
    "$PREVIEW_X:$PREVIEW_Y:red" "$(tile_x 0):$TILE_Y:red" "$(tile_x 3):$TILE_Y:red"
after=$DESK_ARTEFACTS/long-merge-done.png
window_shot "$after"
shows_progress "$after" && desk_fail "the progress is still shown after the merge"
app_running

shows_progress_now() {
    window_shot "$DESK_WORK/poll-progress.png" && shows_progress "$DESK_WORK/poll-progress.png"
}
no_progress_now() {
    window_shot "$DESK_WORK/poll-progress.png" && ! shows_progress "$DESK_WORK/poll-progress.png"
}
error_box() {
    xdotool search --onlyvisible --name '^[Qq]uiltora$' >/dev/null 2>&1
}

# A merge cancelled with Esc once its progress shows, made certain to be
# still running when Esc arrives, whatever the machine's load:
# - its pictures join quickly side by side (the short picture sets a height
#   of 250, so the others are decoded at 1/8 of their size), but one above
#   the other all twenty-four 16000 x 2000 pictures are decoded at full size
#   into 16000 x 48250 pixels: about 3 CPU-seconds, against the one poll
#   (a screenshot and a look at it) in which the progress is seen;
# - the window's process is stopped (SIGSTOP) as soon as the progress is
#   seen, Esc is queued for it, and only then is it continued, so none of
#   the test's own steps after that poll can let the merge run out first.
desk_stop_pid "$APP_PID"
heavy="$DESK_WORK/h"
mkdir -p "$heavy"
convert -size 16000x2000 xc:'rgb(255,0,0)' -quality 90 "$heavy/h01.jpg"
convert -size 16000x250 xc:'rgb(255,0,0)' -quality 90 "$heavy/s.jpg"
heavy_names=("$heavy/s.jpg")
for i in $(seq -w 1 24); do
    [ "$i" = 01 ] || cp "$heavy/h01.jpg" "$heavy/h$i.jpg"
    heavy_names+=("$heavy/h$i.jpg")
done
start_app "$exe"
wait_until 20 "an empty preview" window_shows "$PREVIEW_X:$PREVIEW_Y:white"
add_pictures "${heavy_names[@]}"
# Side by side, 64000 x 250: a thin band across the preview; the tiles show
# their pictures.
wait_until 60 "the side-by-side merge's tiles" window_shows "$(tile_x 1):$TILE_Y:red" "$(tile_x 4):$TILE_Y:red"
wait_until 20 "the side-by-side merge's progress to go" no_progress_now
# preview SHOT CROP: the preview pane of a screenshot.
preview() {
    convert "$1" -crop 511x287+33+17 +repage "$2"
}
before=$DESK_ARTEFACTS/long-merge-before-cancel.png
window_shot "$DESK_WORK/before.png"
preview "$DESK_WORK/before.png" "$before"
red=$(convert "$before" -fx '(r - b > 0.5) ? 1 : 0' -format '%[fx:mean]' info:)
awk -v s="$red" 'BEGIN { exit !(s > 0) }' || desk_fail "no merged band in the preview ($before)"
app_running

xdotool mousemove --window "$WID" 190 506
xdotool click 1
clicked=$SECONDS
wait_until 60 "the long merge's progress" shows_progress_now
kill -STOP "$APP_PID"
xdotool windowfocus "$WID"
xdotool key Escape
kill -CONT "$APP_PID"
desk_log "Esc pressed $((SECONDS - clicked)) s after the long merge started"
cp "$DESK_WORK/poll-progress.png" "$DESK_ARTEFACTS/long-merge-cancel-progress.png"
wait_until 30 "the cancelled merge's progress to go" no_progress_now
desk_log "the progress went $((SECONDS - clicked)) s after the merge started"
cancelled=$DESK_ARTEFACTS/long-merge-cancelled.png
window_shot "$cancelled"
sleep 0.5
error_box && desk_fail "an error box showed for a cancelled merge"
# The preview is as before, pixel for pixel: the merge one above the other
# would have left a narrow upright strip there.
preview "$cancelled" "$DESK_WORK/after.png"
changed=$(compare -metric AE "$before" "$DESK_WORK/after.png" null: 2>&1 || true)
[ "$changed" = 0 ] || desk_fail "the preview changed with a cancelled merge in $changed pixels ($cancelled)"
app_running
echo "PASS: the window repainted and showed its progress during a long merge; Esc cancelled one quietly"
