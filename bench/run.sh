#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# bench/run.sh [WORKLOAD...] - the merge benchmark, in one command.
#
# Installs the peers and corpus tools (scripts/install-deps.sh --bench), builds the
# project (scripts/build.sh), builds the picture corpus from photographs in Debian
# packages if it is not there yet (bench/make-corpus.sh -> build/bench-corpus), then
# runs quiltora and its peers on the workloads of bench/workloads.tsv (all, or those
# named): libvips in one process (vips-lib), Pillow, Pillow with DCT-scaled decoding
# (pillow-draft, W6 only) and ImageMagick 6 (im6).
#
# Runs are paired: every round runs each peer once, in turn (A B C A B C ...), so load
# from other work hits all of them alike. Round 0 is a warm-up and is not counted, except
# for a peer whose warm-up took longer than SLOW seconds: that run is its only one.
# Figures are whole-process: wall seconds and peak RSS (GNU time's %M, the largest
# single process), medians over RUNS rounds; "x vips" is the median of the per-round
# ratios to vips-lib's time. Output sizes and dimensions come from the last run.
#
# Env: RUNS (5), SLOW (40), PEERS ("quiltora vips-lib pillow im6"), CORPUS_DIR,
#      SKIP_INSTALL=1 (no apt), BENCH_OUT (build/bench-out).
# Results: a table on stdout and in $BENCH_OUT/results.md, raw runs in $BENCH_OUT/runs.tsv.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
cd "$root"
RUNS=${RUNS:-5}
SLOW=${SLOW:-40}
PEERS=${PEERS:-"quiltora vips-lib pillow im6"}
export CORPUS_DIR=${CORPUS_DIR:-$root/build/bench-corpus}
out=${BENCH_OUT:-$root/build/bench-out}

[ "${SKIP_INSTALL:-0}" = 1 ] || ./scripts/install-deps.sh --bench
./scripts/build.sh
export QUILTORA=$root/build/app/quiltora QUILTORA_MERGE=$root/build/bench/quiltora-merge
if [ $# -gt 0 ]; then wls=("$@"); else mapfile -t wls < <(grep -v '^#' "$here/workloads.tsv" | cut -f1); fi
# The corpus is made once; again when a workload's list is missing (a corpus
# made before that workload existed, or without its encoders).
remake=0
[ -s "$CORPUS_DIR/MANIFEST.tsv" ] || remake=1
for wl in "${wls[@]}"; do
  list=$(awk -v w="$wl" '$1 == w { print $5 }' "$here/workloads.tsv")
  [ -s "$CORPUS_DIR/$list" ] || remake=1
done
[ $remake -eq 0 ] || "$here/make-corpus.sh"
mkdir -p "$out"
runs=$out/runs.tsv
printf 'workload\tpeer\tround\twall_s\tpeak_kib\n' > "$runs"
tmp=$(mktemp); trap 'rm -f "$tmp"' EXIT

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "nan"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

for wl in "${wls[@]}"; do
  fmt=$(awk -v w="$wl" '$1 == w { print $4 }' "$here/workloads.tsv")
  peers=$PEERS
  [ "$wl" = W6 ] && [[ " $PEERS " == *" pillow "* ]] && peers="$peers pillow-draft"
  declare -A slow=()
  for ((r = 0; r <= RUNS; r++)); do
    for p in $peers; do
      [ -n "${slow[$p]:-}" ] && continue
      if ! /usr/bin/time -f '%e %M' -o "$tmp" "$here/merge.sh" "$p" "$wl" "$out" > /dev/null 2> "$out/$wl-$p.err"; then
        echo "$wl $p failed: $(tail -1 "$out/$wl-$p.err")" >&2; slow[$p]=failed; continue
      fi
      read -r w m < <(tail -1 "$tmp")
      if [ $r -eq 0 ]; then
        if awk -v w="$w" -v s="$SLOW" 'BEGIN { exit !(w > s) }'; then
          slow[$p]=1; printf '%s\t%s\t%d\t%s\t%s\n' "$wl" "$p" 0 "$w" "$m" >> "$runs"
        fi
        continue
      fi
      printf '%s\t%s\t%d\t%s\t%s\n' "$wl" "$p" "$r" "$w" "$m" >> "$runs"
    done
  done
  unset slow
done

# ------------------------------------------------------------------ the table
{
  echo "| WL | peer | wall s (median) | x vips-lib | peak MiB | output MB | output size | runs |"
  echo "|---|---|---|---|---|---|---|---|"
  for wl in "${wls[@]}"; do
    fmt=$(awk -v w="$wl" '$1 == w { print $4 }' "$here/workloads.tsv")
    for p in $(awk -F'\t' -v w="$wl" '$1 == w { print $2 }' "$runs" | awk '!seen[$0]++'); do
      wall=$(awk -F'\t' -v w="$wl" -v p="$p" '$1 == w && $2 == p { print $4 }' "$runs" | median)
      peak=$(awk -F'\t' -v w="$wl" -v p="$p" '$1 == w && $2 == p { print $5 / 1024 }' "$runs" | median)
      n=$(awk -F'\t' -v w="$wl" -v p="$p" '$1 == w && $2 == p' "$runs" | wc -l)
      # Ratio per round against vips-lib's run of the same round.
      ratio=$(awk -F'\t' -v w="$wl" -v p="$p" '$1 == w && $2 == "vips-lib" { v[$3] = $4 }
                $1 == w && $2 == p { a[$3] = $4 }
                END { for (r in a) if (r in v && v[r] > 0) print a[r] / v[r] }' "$runs" | median)
      f=$out/$wl-$p.$fmt
      size=nan dims=-
      if [ -s "$f" ]; then
        size=$(stat -c %s "$f" | awk '{ printf "%.1f", $1 / 1e6 }')
        dims=$(vipsheader "$f" 2>/dev/null | sed -E 's/.*: ([0-9]+x[0-9]+) [a-z]+, ([0-9]+) band.*/\1 \2b/')
      fi
      printf '| %s | %s | %.2f | %s | %.0f | %s | %s | %d |\n' "$wl" "$p" "$wall" \
        "$(awk -v r="$ratio" 'BEGIN { if (r == "nan") print "-"; else printf "%.2f", r }')" "$peak" "$size" "$dims" "$n"
    done
  done
} | tee "$out/results.md"
echo "raw runs: $runs"
