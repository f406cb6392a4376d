# SPDX-License-Identifier: GPL-3.0-or-later
# shellcheck shell=bash
# Shared helpers of the scripts that run the Windows program quiltora.exe
# under Wine: a Wine prefix of the script's own in its work folder, ended
# with `wineserver -k` and removed with the folder; timing; picture checks.
# Sourced after tests/desktop/lib.sh (the work folder, Xvfb, xdotool helpers).

# The language Wine gives the Windows user: Chinese, the program's own (its
# window then shows its Chinese texts and Wine's dialogs speak Chinese). Wine
# takes the user's locale and the character set of file names and arguments
# from the C library's locale, so the locale must exist: where the system has
# not generated it, wine_locale compiles it into the work folder (LOCPATH).
readonly WINE_LOCALE=zh_CN.UTF-8
WINE_LOCPATH=""

wine_locale() {
    if locale -a 2>/dev/null | grep -qix 'zh_CN\.utf-\?8'; then
        return 0
    fi
    WINE_LOCPATH="$DESK_WORK/locale"
    mkdir -p "$WINE_LOCPATH"
    localedef -i zh_CN -f UTF-8 "$WINE_LOCPATH/$WINE_LOCALE" >"$DESK_WORK/localedef.log" 2>&1 ||
        desk_skip "the $WINE_LOCALE locale cannot be made here (scripts/install-deps.sh windows installs locales)"
}

# wine_require EXE_DIR: skips when Wine is missing; fails when EXE_DIR has no
# quiltora.exe, or when its DLLs are neither beside it (an unpacked zip, an
# installation) nor in the folders named in QUILTORA_WINE_DLL_DIRS (Linux
# folders separated by ':', as for cmake/wine-run.sh: the build tree). Sets
# QUILTORA_EXE, the program's absolute path.
wine_require() {
    local dir=$1 tool
    for tool in wine wineserver winepath; do
        command -v "$tool" >/dev/null 2>&1 || desk_skip "$tool is not installed (scripts/install-deps.sh windows installs it)"
    done
    [ -f "$dir/quiltora.exe" ] || desk_fail "no quiltora.exe in $dir"
    if [ ! -f "$dir/Qt6Core.dll" ] && [ -z "${QUILTORA_WINE_DLL_DIRS:-}" ]; then
        desk_fail "no Qt6Core.dll beside $dir/quiltora.exe: give the folder of the unpacked zip or of an installation, or name the DLLs' folders in QUILTORA_WINE_DLL_DIRS"
    fi
    # shellcheck disable=SC2034 # used by the scripts that source this file
    QUILTORA_EXE=$(cd "$dir" && pwd)/quiltora.exe
}

# now: seconds since the epoch with microseconds.
now() {
    echo "${EPOCHREALTIME/,/.}"
}

# since START: seconds since START (from `now`), one decimal.
since() {
    awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'
}

# wine_in_prefix COMMAND...: runs COMMAND with the prefix and the language.
wine_in_prefix() {
    if [ -n "$WINE_LOCPATH" ]; then
        env LOCPATH="$WINE_LOCPATH" LC_ALL="$WINE_LOCALE" LANG="$WINE_LOCALE" "$@"
    else
        env LC_ALL="$WINE_LOCALE" LANG="$WINE_LOCALE" "$@"
    fi
}

# wine_prefix: a fresh Wine prefix in the work folder, booted, its server kept
# running until the script ends. The server and Wine's helper processes are
# started here with their output in a log, so that no later command's pipes
# are held open by them. Sets WINE_BOOT_SECONDS.
wine_prefix() {
    export WINEPREFIX="$DESK_WORK/wine"
    export WINEDEBUG="${WINEDEBUG:--all}"
    # No Mono or Gecko prompt, nothing to download; no menu builder writing
    # .desktop files and icons into the home folder.
    export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
    if [ -n "${QUILTORA_WINE_DLL_DIRS:-}" ]; then
        # Drive Z: is the Linux root in every prefix; WINEPATH separates with ';'.
        WINEPATH="$(printf '%s' "$QUILTORA_WINE_DLL_DIRS" | sed -e 's|:/|;Z:/|g' -e 's|^/|Z:/|' -e 's|/|\\|g')${WINEPATH:+;$WINEPATH}"
        export WINEPATH
    fi
    mkdir -p "$WINEPREFIX"
    wine_locale
    desk_on_exit 'wineserver -k >/dev/null 2>&1; sleep 0.2'
    local start
    start=$(now)
    wine_in_prefix wineserver -p30 </dev/null >>"$DESK_WORK/wine.log" 2>&1 || true
    wine_in_prefix wine wineboot -i </dev/null >>"$DESK_WORK/wine.log" 2>&1 ||
        desk_fail "wineboot failed in a fresh prefix (see $DESK_WORK/wine.log)"
    WINE_BOOT_SECONDS=$(since "$start")
    desk_log "fresh Wine prefix booted in ${WINE_BOOT_SECONDS}s ($(wine --version))"
}

# windows_path UNIX_PATH: the path as a Windows program sees it (Z:\...).
windows_path() {
    wine_in_prefix winepath -w "$1" 2>/dev/null
}

# rgb_bytes FILE: the picture's pixels as 8-bit RGB on stdout.
rgb_bytes() {
    convert "$1" -depth 8 rgb:-
}

# max_difference A B: the largest difference of one colour level between two
# pictures of the same size (0..255), printed; fails when the sizes differ.
max_difference() {
    local a=$1 b=$2
    [ "$(identify -format '%w %h' "$a")" = "$(identify -format '%w %h' "$b")" ] || return 1
    rgb_bytes "$a" >"$DESK_WORK/diff-a.rgb"
    rgb_bytes "$b" >"$DESK_WORK/diff-b.rgb"
    python3 -c '
import sys
a = open(sys.argv[1], "rb").read()
b = open(sys.argv[2], "rb").read()
if len(a) != len(b) or not a:
    sys.exit(1)
print(max(abs(x - y) for x, y in zip(a, b)))
' "$DESK_WORK/diff-a.rgb" "$DESK_WORK/diff-b.rgb"
}

# distinct_glyphs PICTURE X Y W H: splits the dark marks inside the rectangle
# into glyphs at the columns without ink and prints how many there are and
# how many different shapes among them. A text drawn as boxes (a font
# without those characters) gives the same shape again and again.
distinct_glyphs() {
    local picture=$1 x=$2 y=$3 w=$4 h=$5
    convert "$picture" -crop "${w}x${h}+${x}+${y}" +repage -colorspace Gray -depth 8 gray:- |
        python3 -c '
import sys
w, h = int(sys.argv[1]), int(sys.argv[2])
raw = sys.stdin.buffer.read()
if len(raw) != w * h:
    sys.exit("the rectangle lies outside the picture")
ink = [[raw[r * w + c] < 110 for c in range(w)] for r in range(h)]
shapes, start = [], None
for c in range(w + 1):
    on = c < w and any(ink[r][c] for r in range(h))
    if on and start is None:
        start = c
    elif not on and start is not None:
        rows = [r for r in range(h) if any(ink[r][start:c])]
        shapes.append(tuple(tuple(ink[r][start:c]) for r in range(rows[0], rows[-1] + 1)))
        start = None
print(len(shapes), len(set(shapes)))
' "$w" "$h"
}
