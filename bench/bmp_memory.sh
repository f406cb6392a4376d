#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# bench/bmp_memory.sh [BUILD_DIR] - peak memory of a wide BMP output.
#
# Joins 20 photographs of 3000 x 3000 side by side without gaps into a
# 60000 x 3000 BMP (515 MiB of pixels) with build/bench/quiltora-merge, the
# engine's file merge (merge::MergeToFile) from the command line: the batch
# run itself only writes JPEG. Prints the whole process's wall time and peak
# RSS from GNU time (-v), and checks the output's size and header. The target
# is a peak under 120 MiB: BMP is written row by row from the strip pipeline,
# so no full-size canvas may exist.
#
# The pictures are made once with ImageMagick (one plasma fractal, rolled
# by a different amount for each picture, JPEG quality 90) in $BMP_BENCH_DIR (default /tmp/quiltora-bmp-bench); the output goes
# there too and is removed afterwards. Env: KEEP=1 keeps it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
merge=$build/bench/quiltora-merge
[ -x "$merge" ] || { echo "build $merge first (cmake --build $build --target quiltora-merge)" >&2; exit 2; }
dir=${BMP_BENCH_DIR:-/tmp/quiltora-bmp-bench}
mkdir -p "$dir"

base=$dir/plasma.miff
[ -s "$base" ] || convert -seed 1 -size 3000x3000 plasma:fractal "$base"
pictures=()
for i in $(seq 1 20); do
  p=$dir/wide-$i.jpg
  [ -s "$p" ] || convert "$base" -roll "+$((i * 149))+$((i * 97))" -quality 90 "$p"
  pictures+=("$p")
done

out=$dir/wide.bmp
rm -f "$out"
log=$(mktemp); trap 'rm -f "$log"; [ "${KEEP:-0}" = 1 ] || rm -f "$out"' EXIT
/usr/bin/time -v -o "$log" "$merge" h 0 80 "$out" "${pictures[@]}"
wall=$(awk -F': ' '/Elapsed \(wall clock\)/ { print $2 }' "$log")
peak=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$log")

# The header: "BM", file size, 54-byte offset, 60000 x 3000, 24 bits.
read -r magic size offset width height bits < <(
  od -An -tu1 -N2 "$out" | awk '{ printf "%c%c ", $1, $2 }'
  od -An -tu4 -j2 -N4 "$out" | tr -d '\n'
  od -An -tu4 -j10 -N4 "$out" | tr -d '\n'
  od -An -tu4 -j18 -N4 "$out" | tr -d '\n'
  od -An -td4 -j22 -N4 "$out" | tr -d '\n'
  od -An -tu2 -j28 -N2 "$out")
actual=$(stat -c %s "$out")
expected=$((54 + 60000 * 3 * 3000))
ok=yes
[ "$magic" = BM ] && [ "$size" = "$expected" ] && [ "$actual" = "$expected" ] && [ "$offset" = 54 ] &&
  [ "$width" = 60000 ] && [ "$height" = 3000 ] && [ "$bits" = 24 ] || ok=no

printf 'output     60000 x 3000 BMP, %s bytes (header %s %s x %s, %s bits; well-formed: %s)\n' \
  "$actual" "$magic" "$width" "$height" "$bits" "$ok"
printf 'wall       %s\n' "$wall"
printf 'peak RSS   %s KiB (%s MiB; target < 120 MiB)\n' "$peak" "$((peak / 1024))"
[ "$ok" = yes ]
