#!/usr/bin/env bash
# A long merge in the real window under Xvfb: sixteen 12 MP pictures added
# through the open dialog. While the merge runs, the window has repainted
# where the dialog was and shows its progress in the status bar; the
# progress goes when the merge is done. A second merge is cancelled with
# Esc: no error box, the preview stays as the first merge left it.
# Screenshots taken during the merge are kept as artefacts.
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
# until its thumbnail comes.
shows_window_again() {
    local rgb
    mapfile -t rgb < <(rgb_at "$1" "$PREVIEW_X,$PREVIEW_Y" "60,60" "520,280" "$(tile_x 2),330")
    ((${#rgb[@]} == 4)) || return 1
    local c
    for c in "${rgb[@]:0:3}"; do
        is_colour "$c" white || return 1
    done
    is_colour "${rgb[3]}" neutral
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

# A second long merge, one above the other, cancelled with Esc once its
# progress shows: no error box, the preview as before, no progress left.
shows_progress_now() {
    window_shot "$DESK_WORK/poll-progress.png" && shows_progress "$DESK_WORK/poll-progress.png"
}
no_progress_now() {
    window_shot "$DESK_WORK/poll-progress.png" && ! shows_progress "$DESK_WORK/poll-progress.png"
}
error_box() {
    xdotool search --onlyvisible --name '^[Qq]uiltora$' >/dev/null 2>&1
}
xdotool mousemove --window "$WID" 190 506
xdotool click 1
wait_until 20 "the second merge's progress" shows_progress_now
cp "$DESK_WORK/poll-progress.png" "$DESK_ARTEFACTS/long-merge-cancel-progress.png"
xdotool windowfocus "$WID"
xdotool key Escape
desk_log "Esc pressed during the second merge"
wait_until 20 "the cancelled merge's progress to go" no_progress_now
cancelled=$DESK_ARTEFACTS/long-merge-cancelled.png
window_shot "$cancelled"
sleep 0.5
error_box && desk_fail "an error box showed for a cancelled merge"
# The preview still shows the side-by-side merge across the whole pane.
window_shows "$((PREVIEW_X - 200)):$PREVIEW_Y:red" "$PREVIEW_X:$PREVIEW_Y:red" "$((PREVIEW_X + 200)):$PREVIEW_Y:red" ||
    desk_fail "the preview changed with a cancelled merge ($cancelled)"
app_running
echo "PASS: the window repainted and showed its progress during a long merge; Esc cancelled one quietly"
