#!/usr/bin/env bash
# quiltora.sh h|v GAP OUT PICTURE... : the project doing the benchmark merge.
# JPEG output: the batch run itself ($QUILTORA, build/app/quiltora), with layout, gap and
# quality 80 in a temporary per-user settings file; its MergedIMG.jpg, written beside the
# first picture, is moved to OUT. The batch run only writes JPEG, so PNG output goes
# through $QUILTORA_MERGE (build/bench/quiltora-merge): the same engine call
# (merge::MergeToFile) that the window's "save as PNG" makes.
set -euo pipefail
layout=$1 gap=$2 out=$3; shift 3
case $out in
  *.png) exec "${QUILTORA_MERGE:?set QUILTORA_MERGE to build/bench/quiltora-merge}" "$layout" "$gap" 80 "$out" "$@" ;;
esac
cfg=$(mktemp -d); trap 'rm -rf "$cfg"' EXIT
mkdir -p "$cfg/Kestrova"
h=1; [ "$layout" = v ] && h=0
printf 'Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Kestrova\\Tilemoor]\n"rbHeng"=dword:%08x\n"seJianGe"=dword:%08x\n"seZhiLiang"=dword:%08x\n' "$h" "$gap" "${QUALITY:-80}" > "$cfg/Kestrova/Tilemoor.reg"
XDG_CONFIG_HOME=$cfg "${QUILTORA:?set QUILTORA to the quiltora executable}" "$@"
mv -f "$(dirname "$1")/MergedIMG.jpg" "$out"
