#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The window's start-up and exit, beside a minimal Qt Widgets window, under a
# private Xvfb: each started RUNS times in an empty folder and in a folder of
# 20,000 files (a file dialog made at start-up would list it).
#
# usage: [QUILTORA=PROGRAM] bench/window_start_exit.sh BUILD_DIR [RUNS]
set -euo pipefail
build=$(cd "${1:?usage: $0 BUILD_DIR [RUNS]}" && pwd)
runs=${2:-15}
timer="$build/bench/window_start_exit"
# QUILTORA=PATH times another build of the program (an older one) instead.
program=${QUILTORA:-"$build/app/quiltora"}
[ -x "$timer" ] || { echo "build the window_start_exit target first" >&2; exit 2; }
[ -x "$program" ] || { echo "build the quiltora target first" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/quiltora-start-exit.XXXXXX")
xvfb=""
cleanup() {
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
while [ ! -s "$work/display" ]; do sleep 0.05; done
export DISPLAY=":$(head -n 1 "$work/display")"
export QT_QPA_PLATFORM=xcb HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$work/empty" "$work/many" "$work/home" "$work/config" "$work/runtime"
chmod 700 "$work/runtime"
(cd "$work/many" && seq -f 'picture-%05g.jpg' 1 20000 | xargs touch)

for folder in empty many; do
    "$timer" "$runs" "$work/$folder" Minimal-window "$timer" --minimal
    "$timer" "$runs" "$work/$folder" Quiltora- "$program"
done
