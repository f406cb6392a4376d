#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# quiltora.sh h|v GAP OUT PICTURE... : the project doing the benchmark merge.
# $QUILTORA names the executable. When it has the options mode (`--help` lists
# --output), every output goes through it: `-o OUT`, layout, gap and quality ($QUALITY, 80) on the
# command line (the batch mode skips the newer picture types). Otherwise: JPEG output
# through the batch run with a temporary per-user settings file (its MergedIMG.jpg,
# written beside the first picture, moved to OUT), PNG/BMP output through
# $QUILTORA_MERGE (the project's bench/quiltora-merge helper) when set.
set -euo pipefail
layout=$1 gap=$2 out=$3; shift 3
if "${QUILTORA:?set QUILTORA}" --help 2>/dev/null | grep -q -- '--output'; then
  dir=--horizontal; [ "$layout" = v ] && dir=--vertical
  exec "$QUILTORA" -o "$out" "$dir" --gap "$gap" --quality "${QUALITY:-80}" -- "$@"
fi
case $out in
  *.png|*.bmp)
    if [ -n "${QUILTORA_MERGE:-}" ]; then
      exec "$QUILTORA_MERGE" "$layout" "$gap" "${QUALITY:-80}" "$out" "$@"
    fi
    echo "quiltora.sh: no PNG/BMP output route (no options mode, QUILTORA_MERGE unset)" >&2; exit 1 ;;
esac
cfg=$(mktemp -d); trap 'rm -rf "$cfg"' EXIT
mkdir -p "$cfg/Kestrova"
h=1; [ "$layout" = v ] && h=0
printf 'Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Kestrova\\Tilemoor]\n"rbHeng"=dword:%08x\n"seJianGe"=dword:%08x\n"seZhiLiang"=dword:%08x\n' "$h" "$gap" "${QUALITY:-80}" > "$cfg/Kestrova/Tilemoor.reg"
XDG_CONFIG_HOME=$cfg "$QUILTORA" "$@"
mv -f "$(dirname "$1")/MergedIMG.jpg" "$out"
