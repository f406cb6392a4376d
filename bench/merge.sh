#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# merge.sh PEER WORKLOAD [OUTDIR] - runs one peer on one workload of workloads.tsv.
# PEER: quiltora | vips-lib | pillow | pillow-draft | im6
#   quiltora uses $QUILTORA (the batch run) and $QUILTORA_MERGE (PNG output), see peers/.
# Output: OUTDIR/WORKLOAD-PEER.jpg|png (OUTDIR defaults to build/bench-out).
# Pictures: $CORPUS_DIR (default build/bench-corpus, made by make-corpus.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
peer=$1 wl=$2 outdir=${3:-$here/../build/bench-out}
CORPUS_DIR=${CORPUS_DIR:-$here/../build/bench-corpus}
PY=${PYTHON:-/usr/bin/python3}          # Debian's python3 (has python3-pil)
read -r _ layout gap fmt list _ < <(awk -v w="$wl" '$1 == w' "$here/workloads.tsv")
[ -n "${list:-}" ] || { echo "unknown workload $wl" >&2; exit 2; }
mkdir -p "$outdir"
mapfile -t files < <(sed "s#^#$CORPUS_DIR/#" "$CORPUS_DIR/$list")
out=$outdir/$wl-$peer.$fmt
case $peer in
  quiltora)     exec "$here/peers/quiltora.sh" "$layout" "$gap" "$out" "${files[@]}" ;;
  im6)          exec "$here/peers/im6.sh"      "$layout" "$gap" "$out" "${files[@]}" ;;
  vips-lib)     exec "$PY" "$here/peers/vips-lib.py" "$layout" "$gap" "$out" "${files[@]}" ;;
  pillow)       exec "$PY" "$here/peers/pillow.py"   "$layout" "$gap" "$out" "${files[@]}" ;;
  pillow-draft) PIL_DRAFT=1 exec "$PY" "$here/peers/pillow.py" "$layout" "$gap" "$out" "${files[@]}" ;;
  *) echo "unknown peer $peer" >&2; exit 2 ;;
esac
