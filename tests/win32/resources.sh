#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks the resources of the Windows packages (tests/win32/resources.py
# reads them with wrestool, no Wine needed):
#   - quiltora.exe as the zip carries it: the manifest (the invoking user's
#     rights, common controls 6, Windows 10/11, per-monitor DPI v2 as Qt sets
#     it, long paths, no UTF-8 code page) and the version block (version,
#     company, product, copyright with the licence);
#   - the installer: its version block and its manifest (administrator).
#
#   tests/win32/resources.sh [BUILD_DIR]   (default: build-win32)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-${BUILD_DIR:-build-win32}}
version=$(sed -n 's/^project(Quiltora VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
zip=$build/quiltora-$version-win64.zip
installer=$build/quiltora-$version-win64.exe
for f in "$zip" "$installer"; do
    [ -f "$f" ] || { echo "resources.sh: $f is missing; build it with scripts/package-win.sh" >&2; exit 1; }
done
command -v wrestool >/dev/null || { echo "resources.sh: wrestool is missing (scripts/install-deps.sh windows)" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
unzip -q "$zip" "quiltora-$version-win64/quiltora.exe" -d "$scratch"
python3 tests/win32/resources.py program "$scratch/quiltora-$version-win64/quiltora.exe" "$version"
python3 tests/win32/resources.py installer "$installer" "$version"
echo "resources.sh: all checks passed"
