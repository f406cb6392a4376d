# SPDX-License-Identifier: GPL-3.0-or-later
# Shared helpers of the desktop tests: a private X server, the real window
# driven with xdotool, screenshots and pixel checks. Sourced by the test
# scripts; everything a test starts is stopped and removed on exit.

set -euo pipefail

# The exit code CTest reads as "skipped" (SKIP_RETURN_CODE).
readonly DESK_SKIP=77

DESK_PIDS=()
DESK_CLEANUPS=()
DESK_WORK=""
DESK_ARTEFACTS=""
APP_PID=""
WID=""

desk_log() {
    printf '[%s] %s\n' "$(date +%H:%M:%S)" "$*"
}

# Stops every process the test started, newest first, and removes the work
# folder.
desk_cleanup() {
    local status=$?
    set +e
    local i
    for ((i = ${#DESK_CLEANUPS[@]} - 1; i >= 0; i--)); do
        eval "${DESK_CLEANUPS[i]}"
    done
    for ((i = ${#DESK_PIDS[@]} - 1; i >= 0; i--)); do
        desk_stop_pid "${DESK_PIDS[i]}"
    done
    if [ -n "$DESK_WORK" ] && [ -d "$DESK_WORK" ]; then
        rm -rf "$DESK_WORK"
    fi
    exit "$status"
}

# Sends TERM, waits up to 5 s for the process to end, then KILL.
desk_stop_pid() {
    local pid=$1 n
    if kill -TERM "$pid" 2>/dev/null; then
        for ((n = 0; n < 50; n++)); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$pid" 2>/dev/null || true
    fi
    wait "$pid" 2>/dev/null || true
}

# desk_init NAME ARTEFACT_DIR: the work folder, the exit trap.
desk_init() {
    local name=$1
    DESK_ARTEFACTS=$2
    mkdir -p "$DESK_ARTEFACTS"
    DESK_WORK=$(mktemp -d "${TMPDIR:-/tmp}/quiltora-$name.XXXXXX")
    # Failures report on fd 4, which stays the test's stderr even inside
    # conditions polled with their output silenced.
    exec 4>&2
    trap desk_cleanup EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
}

desk_on_exit() {
    DESK_CLEANUPS+=("$1")
}

desk_skip() {
    echo "SKIPPED: $*"
    exit "$DESK_SKIP"
}

# Reports the failure with a screenshot and the window's output, then exits.
desk_fail() {
    {
        echo "FAIL: $*"
        if [ -n "${DISPLAY:-}" ] && [ -n "$DESK_ARTEFACTS" ]; then
            local shot
            shot="$DESK_ARTEFACTS/failure-$(basename "$0" .sh).png"
            import -window root "$shot" 2>/dev/null && echo "screen at the failure: $shot"
        fi
        if [ -n "$DESK_WORK" ] && [ -s "$DESK_WORK/app.log" ]; then
            echo "--- window output ---"
            tail -n 40 "$DESK_WORK/app.log"
        fi
    } >&4
    exit 1
}

# wait_until SECONDS DESCRIPTION COMMAND...: polls COMMAND every 0.1 s until
# it succeeds; fails the test when SECONDS pass first.
wait_until() {
    local seconds=$1 what=$2
    shift 2
    local deadline=$((SECONDS + seconds))
    while ! "$@" >/dev/null 2>&1; do
        if ((SECONDS >= deadline)); then
            desk_fail "gave up after ${seconds}s waiting for: $what"
        fi
        sleep 0.1
    done
}

require_tools() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null 2>&1 || desk_fail "$tool is not installed (scripts/install-deps.sh installs it)"
    done
}

# A private X server of SIZE (default 1024x768) on a display number it picks
# itself, or on $DESK_DISPLAY when that is set (machines shared by several
# users of X).
start_xvfb() {
    local size=${1:-1024x768}
    require_tools Xvfb xdotool xdpyinfo import convert
    : >"$DESK_WORK/display"
    if [ -n "${DESK_DISPLAY:-}" ]; then
        echo "${DESK_DISPLAY#:}" >"$DESK_WORK/display"
        Xvfb ":${DESK_DISPLAY#:}" -screen 0 "${size}x24" -nolisten tcp -noreset >"$DESK_WORK/xvfb.log" 2>&1 &
    else
        Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp -noreset \
            3>"$DESK_WORK/display" >"$DESK_WORK/xvfb.log" 2>&1 &
    fi
    DESK_PIDS+=($!)
    wait_until 20 "Xvfb to report its display" test -s "$DESK_WORK/display"
    export DISPLAY=":$(head -n 1 "$DESK_WORK/display")"
    wait_until 20 "display $DISPLAY to accept clients" xdpyinfo
    desk_log "Xvfb on $DISPLAY"
}

# The settings file the window reads at start: horizontal, gap 0, quality 80.
write_settings() {
    local config=$1
    mkdir -p "$config/Kestrova"
    printf '%s\r\n' 'Windows Registry Editor Version 5.00' '' \
        '[HKEY_CURRENT_USER\SOFTWARE\Kestrova\Tilemoor]' \
        '"rbHeng"=dword:00000001' '"seJianGe"=dword:00000000' '"seZhiLiang"=dword:00000050' \
        >"$config/Kestrova/Tilemoor.reg"
}

# make_picture FILE R G B: a plain 100x100 PNG.
make_picture() {
    convert -size 100x100 "xc:rgb($2,$3,$4)" "PNG24:$1"
}

# Starts the window with private HOME, settings, runtime and temp folders,
# and waits for it to show. It speaks English (so Qt's dialogs are titled
# "Open" and "Save As") unless extra NAME=VALUE pairs, which go into its
# environment, say otherwise.
start_app() {
    local exe=$1
    shift
    mkdir -p "$DESK_WORK/home" "$DESK_WORK/config" "$DESK_WORK/runtime" "$DESK_WORK/tmp"
    chmod 700 "$DESK_WORK/runtime"
    write_settings "$DESK_WORK/config"
    env -u QT_QPA_PLATFORM -u LPDEST -u PRINTER \
        HOME="$DESK_WORK/home" XDG_CONFIG_HOME="$DESK_WORK/config" \
        XDG_RUNTIME_DIR="$DESK_WORK/runtime" TMPDIR="$DESK_WORK/tmp" \
        LANGUAGE= LC_ALL= LC_MESSAGES= LANG=en_US.UTF-8 \
        QT_QPA_PLATFORM=xcb "$@" "$exe" >"$DESK_WORK/app.log" 2>&1 &
    APP_PID=$!
    DESK_PIDS+=("$APP_PID")
    wait_until 30 "the window Quiltora-<version> to show" find_window
    WID=$(find_window)
    desk_log "window $WID: $(xdotool getwindowname "$WID")"
}

find_window() {
    local w
    w=$(xdotool search --onlyvisible --name '^Quiltora-[0-9]' 2>/dev/null | head -n 1)
    [ -n "$w" ] && echo "$w"
}

app_running() {
    kill -0 "$APP_PID" 2>/dev/null || desk_fail "the window's process ended unexpectedly"
}

# A screenshot of the window's client area (no window manager: no frame).
window_shot() {
    import -window "$WID" "PNG24:$1"
}

# rgb_at FILE X,Y...: prints "R G B" (0..255) for each point, one a line,
# with a single ImageMagick run.
rgb_at() {
    local file=$1 format="" point x y
    shift
    for point in "$@"; do
        IFS=, read -r x y <<<"$point"
        format+="%[fx:round(255*p{$x,$y}.r)] %[fx:round(255*p{$x,$y}.g)] %[fx:round(255*p{$x,$y}.b)]\n"
    done
    convert "$file" -format "$format" info:
}

# is_colour "R G B" NAME: NAME is red, green, blue or white, with a margin for
# scaling and JPEG.
is_colour() {
    local r g b
    read -r r g b <<<"$1"
    case $2 in
    red) ((r > 200 && g < 60 && b < 60)) ;;
    green) ((r < 60 && g > 200 && b < 60)) ;;
    blue) ((r < 60 && g < 60 && b > 200)) ;;
    white) ((r > 230 && g > 230 && b > 230)) ;;
    # The square a new tile shows until its thumbnail comes (0xE4 grey),
    # darker than the dialogs' window colour.
    neutral) ((r >= 222 && r <= 234 && g == r && b == r)) ;;
    *) return 2 ;;
    esac
}

# window_shows X:Y:COLOUR...: true when one screenshot of the window shows
# every listed colour at its point (window coordinates).
window_shows() {
    local shot="$DESK_WORK/poll.png" check x y colour
    local points=() colours=() rgb=()
    for check in "$@"; do
        IFS=: read -r x y colour <<<"$check"
        points+=("$x,$y")
        colours+=("$colour")
    done
    window_shot "$shot" || return 1
    mapfile -t rgb < <(rgb_at "$shot" "${points[@]}")
    ((${#rgb[@]} == ${#points[@]})) || return 1
    local i
    for i in "${!points[@]}"; do
        is_colour "${rgb[i]}" "${colours[i]}" || return 1
    done
}

# click X Y: a left click at window coordinates.
click_at() {
    xdotool mousemove --window "$WID" "$1" "$2"
    xdotool click 1
}

# The window of the open or save dialog, by its title.
dialog_window() {
    local w
    w=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1)
    [ -n "$w" ] && echo "$w"
}

no_dialog() {
    ! dialog_window "$1" >/dev/null
}

# answer_dialog TITLE TEXT: waits for the dialog, types TEXT into its file
# name field (which has the focus when it opens) and presses Return.
answer_dialog() {
    local title=$1 text=$2 dlg
    wait_until 20 "the \"$title\" dialog" dialog_window "$title"
    dlg=$(dialog_window "$title")
    xdotool windowfocus "$dlg"
    xdotool type --delay 5 "$text"
    xdotool key Return
    wait_until 20 "the \"$title\" dialog to close" no_dialog "$title"
}

# Window coordinates of the controls.
readonly ADD_X=80 ADD_Y=492      # 添加图片 at (32,464) 97x57
readonly SAVE_X=496 SAVE_Y=492   # 保存拼图 at (448,464) 97x57
readonly PREVIEW_X=288 PREVIEW_Y=160 # img1 at (33,17) 511x287

# tile_center K: the middle of tile K in window coordinates (strip at
# (32,308), 1-px frame, tiles 110x110 at 6 + 112*K).
tile_x() { echo $((32 + 1 + 6 + 112 * $1 + 55)); }
readonly TILE_Y=$((308 + 1 + 6 + 55))

# add_pictures FILE...: 添加图片, then the quoted names into the dialog.
add_pictures() {
    local names="" f
    for f in "$@"; do
        names+="\"$f\" "
    done
    click_at "$ADD_X" "$ADD_Y"
    answer_dialog "Open" "${names% }"
}
