#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a Windows program under Wine for the tests: wine-run.sh prog.exe [args].
# Uses $WINEPREFIX, or a prefix of its own under $TMPDIR, made on first use.
# $QUILTORA_WINE_DLL_DIRS (Linux folders separated by ':') go in front of
# WINEPATH, where the program's DLLs are looked for.
#
# The first Wine process of a prefix starts wineserver and Wine's helper
# processes (services, explorer, ...). Started by a test, they would inherit
# its stdout/stderr and CTest would wait for them to exit, seconds per test.
# So they are started here once, under a lock, with their output and the lock
# closed; every test then finds them running and takes about 0.1 s.
set -eu
: "${WINEPREFIX:=${TMPDIR:-/tmp}/wineprefix-tests}"
export WINEPREFIX
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko prompt, nothing to download; and no menu builder, which
# would write .desktop files, menus and icons into the home folder for every
# program the tests install, pointing into prefixes removed since. Kept off
# whatever else the caller overrides.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=};winemenubuilder.exe=d"
unset DISPLAY
if [ -n "${QUILTORA_WINE_DLL_DIRS:-}" ]; then
    # Drive Z: is the Linux root in every prefix; WINEPATH separates with ';'.
    dirs=$(printf '%s' "$QUILTORA_WINE_DLL_DIRS" | sed -e 's|:/|;Z:/|g' -e 's|^/|Z:/|' -e 's|/|\\|g')
    export WINEPATH="$dirs${WINEPATH:+;$WINEPATH}"
fi
mkdir -p "$WINEPREFIX"
(
    flock 9
    # wineserver -p exits with 2 when a server already runs for this prefix.
    if wineserver -p30 </dev/null >/dev/null 2>&1 9>&-; then
        wine wineboot </dev/null >/dev/null 2>&1 9>&-
    fi
) 9>"$WINEPREFIX/.run.lock"
exec wine "$@"
