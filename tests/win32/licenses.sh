#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks the licences of the Windows packages (tests/win32/licenses.py): the
# zip's licenses folder covers every DLL it carries and every static library
# quiltora.exe links, README.txt (the installer's licence page) names each
# with its texts, and the LGPL source offer names the Qt source package,
# version and configure line build-win-sdk.sh uses, in the folder and on the
# installer's last page. Needs no Wine.
#
#   tests/win32/licenses.sh [BUILD_DIR]   (default: build-win32)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-${BUILD_DIR:-build-win32}}
version=$(sed -n 's/^project(Quiltora VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
zip=$build/quiltora-$version-win64.zip
[ -f "$zip" ] || { echo "licenses.sh: $zip is missing; build it with scripts/package-win.sh" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
unzip -q "$zip" -d "$scratch"
python3 tests/win32/licenses.py "$build" "$scratch/quiltora-$version-win64"
echo "licenses.sh: all checks passed"
