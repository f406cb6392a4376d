#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# make-corpus.sh - build the picture corpus for the merge benchmark, reproducibly.
#
# Sources: real photographs shipped by Debian 12 packages (free licences, see
# ATTRIBUTION.txt written into the corpus):
#   lomiri-wallpapers-16.04, lomiri-wallpapers-20.04  (CC-BY-4.0 / CC-BY-SA-3.0/4.0 / CC0-1.0)
#   mate-backgrounds                                   (GPL-2+)
# They are fetched with `apt-get download` (no root needed) and unpacked with
# dpkg-deb; nothing is installed.  Derived variants are made with ImageMagick 6,
# exiftool and the ICC profiles of icc-profiles-free.
#
# Needs (Debian): imagemagick libimage-exiftool-perl icc-profiles-free apt dpkg
# and cwebp for W8, heif-enc (libheif-examples) for W7, both and avifenc
# (libavif-bin) for W9 (each skipped with a notice when missing;
# scripts/install-deps.sh --bench installs them)
#
# Usage:   bench/make-corpus.sh        (writes build/bench-corpus in the project)
#          CORPUS_DIR=some/dir bench/make-corpus.sh
# Takes ~2-3 minutes on 2 cores; ~170 MB.  Deterministic for the same
# ImageMagick build (noise uses a fixed -seed); MANIFEST.tsv lists every file's
# size and sha256 so two runs can be compared.
set -euo pipefail

BENCH_DIR=$(cd "$(dirname "$0")" && pwd)
CORPUS_DIR=${CORPUS_DIR:-$BENCH_DIR/../build/bench-corpus}
SRC_DIR=${CORPUS_SRC_DIR:-$CORPUS_DIR/.src}
export MAGICK_CONFIGURE_PATH=${MAGICK_CONFIGURE_PATH:-$BENCH_DIR/im-policy}
ICC=${ICC_PROFILE:-/usr/share/color/icc/compatibleWithAdobeRGB1998.icc}
PKGS="lomiri-wallpapers-16.04 lomiri-wallpapers-20.04 mate-backgrounds"

for t in convert identify exiftool dpkg-deb apt-get sha256sum; do
  command -v "$t" >/dev/null || { echo "missing tool: $t (see header)" >&2; exit 1; }
done
[ -r "$ICC" ] || { echo "missing ICC profile $ICC (apt-get install icc-profiles-free)" >&2; exit 1; }

mkdir -p "$CORPUS_DIR" "$SRC_DIR"

# ---------------------------------------------------------------- sources
if [ ! -d "$SRC_DIR/root/usr/share/backgrounds/mate" ]; then
  ( cd "$SRC_DIR" && apt-get download $PKGS )
  for d in "$SRC_DIR"/*.deb; do dpkg-deb -x "$d" "$SRC_DIR/root"; done
fi
B=$SRC_DIR/root/usr/share/backgrounds
L=$B                      # lomiri-wallpapers-* install straight into backgrounds/
MN=$B/mate/nature
MA=$B/mate/abstract
( cd "$B" && sha256sum -c --quiet "$BENCH_DIR/corpus-sources.sha256" ) \
  || echo "WARNING: source pictures differ from the ones the anchors were measured on" >&2

OUT=$CORPUS_DIR
rm -f "$OUT"/*.jpg "$OUT"/*.png "$OUT"/*.bmp "$OUT"/*.webp "$OUT"/*.heic "$OUT"/*.avif "$OUT"/*.tif "$OUT"/*.gif "$OUT"/*.list

# mk SRC OUT W H QUALITY NOISE GRAVITY [extra ImageMagick output options...]
# cover-resize SRC to WxH, crop at GRAVITY, optional sensor-like noise, JPEG 4:2:0.
mk() {
  local src=$1 out=$2 w=$3 h=$4 q=$5 noise=$6 grav=$7; shift 7
  local nz=()
  [ "$noise" != 0 ] && nz=(-seed 1 -attenuate "$noise" +noise Gaussian)
  convert "$src" -resize "${w}x${h}^" -gravity "$grav" -extent "${w}x${h}" "${nz[@]}" \
          -strip -sampling-factor 2x2 -quality "$q" "$@" "$OUT/$out"
}
exif_phone() {   # plausible camera EXIF block on a generated phone picture
  exiftool -q -overwrite_original -Make=BenchCam -Model=Phone12 \
    -DateTimeOriginal="2024:05:0$2 10:1$2:00" -ExposureTime=1/120 -FNumber=1.8 -ISO=64 "$OUT/$1"
}

# ---------------------------------------------------------------- W1/W2: phone set
# 8 JPEGs ~12 MP, q92 4:2:0 + mild noise (files 3-5 MB like phone output),
# mixed orientation and slightly different sensors.  Variants inside:
#   p02 progressive, p05 embedded ICC profile (AdobeRGB-compatible, assigned),
#   p06 stored landscape with EXIF Orientation=6 (a phone held upright).
echo "W1 ..."
mk "$L/Dragonfly_by_Bolly.jpg"                 p01_dragonfly_4032x3024.jpg      4032 3024 92 0.25 center
mk "$L/Wine_by_Jakkub_Mede.jpg"                p02_wine_3024x4032_prog.jpg      3024 4032 92 0.25 center -interlace JPEG
mk "$L/seeding_by_Clements_Engelhardt.jpg"     p03_seeding_4000x3000.jpg        4000 3000 92 0.25 center
mk "$L/Kleiber_by_Lukas_Baubkus.jpg"           p04_kleiber_3000x4000.jpg        3000 4000 92 0.25 center
mk "$L/sunset_by_Aitzol_Berasategi.jpg"        p05_sunset_4080x3060_icc.jpg     4080 3060 92 0.25 center -profile "$ICC"
mk "$L/picosdeeuropa_by_Aitzol_Berasategi.jpg" p06_picos_4032x3024_exif6.jpg    4032 3024 92 0.25 center
mk "$L/friends_by_Aitzol_Berasategi.jpg"       p07_friends_3024x4032.jpg        3024 4032 92 0.25 center
mk "$L/Bridge_by_Sander_Klootwijk.jpg"         p08_bridge_4032x3024.jpg         4032 3024 92 0.25 center
i=0
for f in "$OUT"/p0*.jpg; do i=$((i+1)); exif_phone "$(basename "$f")" "$i"; done
exiftool -q -overwrite_original -n -Orientation=6 "$OUT/p06_picos_4032x3024_exif6.jpg"
( cd "$OUT" && ls p0*.jpg ) > "$OUT/W1.list"

# ---------------------------------------------------------------- W3: many small
# 60 JPEGs 1.2-2.1 MP from 28 real photos: 24 landscape 4:3, 30 portrait 3:4,
# 6 16:9 (1920x1080 -> scaled width 1706.67, truncated to 1706).  Qualities 75-95,
# every 7th progressive, every 11th 4:4:4.  Horizontal output 62674 x 960.
echo "W3 ..."
SMALL_SRC=(
  "$L/aitzgorri_by_Aitzol_Berasategi.jpg" "$L/life_by_Aitzol_Berasategi.jpg" "$L/sunset_by_Aitzol_Berasategi.jpg"
  "$L/picosdeeuropa_by_Aitzol_Berasategi.jpg" "$L/friends_by_Aitzol_Berasategi.jpg" "$L/Dragonfly_by_Bolly.jpg"
  "$L/Bridge_by_Sander_Klootwijk.jpg" "$L/seeding_by_Clements_Engelhardt.jpg" "$L/Wine_by_Jakkub_Mede.jpg"
  "$L/Picture_0B_by_freespace.jpg" "$L/Picture_1A_by_freespace.jpg" "$L/free_by_Peter_Nerlich.jpg"
  "$L/greentock_by_Peter_Nerlich.jpg" "$L/analogpattern_by_Peter_Nerlich.jpg" "$L/Kleiber_by_Lukas_Baubkus.jpg"
  "$MN/Aqua.jpg" "$MN/Blinds.jpg" "$MN/Dune.jpg" "$MN/FreshFlower.jpg" "$MN/Garden.jpg" "$MN/GreenMeadow.jpg"
  "$MN/LadyBird.jpg" "$MN/RainDrops.jpg" "$MN/Storm.jpg" "$MN/TwoWings.jpg" "$MN/Wood.jpg" "$MN/YellowFlower.jpg"
  "$MA/Elephants_5640x3172.jpg"
)
LAND=(1280x960 1440x1080 1600x1200)
PORT=(960x1280 1080x1440 1200x1600)
QS=(85 85 75 90 95)
GR=(center west east)
for n in $(seq 0 59); do
  src=${SMALL_SRC[$((n % ${#SMALL_SRC[@]}))]}
  k=$((n % 10))
  if   [ $k -le 3 ]; then sz=${LAND[$((n % 3))]}
  elif [ $k -le 8 ]; then sz=${PORT[$((n % 3))]}
  else                    sz=1920x1080; fi
  extra=()
  [ $((n % 7)) = 3 ]  && extra+=(-interlace JPEG)
  [ $((n % 11)) = 5 ] && extra+=(-sampling-factor 1x1)
  name=$(printf 's%02d_%s.jpg' "$n" "$sz")
  mk "$src" "$name" "${sz%x*}" "${sz#*x}" "${QS[$((n % 5))]}" 0 "${GR[$((n % 3))]}" "${extra[@]}"
  echo "$name" >> "$OUT/W3.list"
done

# ---------------------------------------------------------------- W4: mixed formats
# JPEG, PNG with alpha (radial fade to transparent corners), PNG without alpha,
# 24-bit BMP (Windows v3), portrait JPEG, second BMP.  Output PNG 8860 x 1080.
echo "W4 ..."
mk "$L/aitzgorri_by_Aitzol_Berasategi.jpg" m1_photo_2400x1600.jpg 2400 1600 90 0 center
convert "$MN/LadyBird.jpg" -resize 2000x1500^ -gravity center -extent 2000x1500 \
  \( -size 2000x1500 radial-gradient:white-black -evaluate multiply 1.8 \) \
  -alpha off -compose CopyOpacity -composite -strip "PNG32:$OUT/m2_alpha_2000x1500.png"
convert "$MN/Storm.jpg" -strip "BMP3:$OUT/m3_photo_1920x1280.bmp"
convert "$L/umang_by_Abhishek_Mudgal.jpg" -resize 1920x1080 -strip "PNG24:$OUT/m4_art_1920x1080.png"
mk "$L/Wine_by_Jakkub_Mede.jpg" m5_portrait_1200x1600.jpg 1200 1600 85 0 center
convert "$MN/Dune.jpg" -resize '1600x1200^' -gravity center -extent 1600x1200 -strip "BMP3:$OUT/m6_photo_1600x1200.bmp"
printf '%s\n' m1_photo_2400x1600.jpg m2_alpha_2000x1500.png m3_photo_1920x1280.bmp \
  m4_art_1920x1080.png m5_portrait_1200x1600.jpg m6_photo_1600x1200.bmp > "$OUT/W4.list"

# ---------------------------------------------------------------- W5: extreme
# 16 JPEGs 4032x3024 (q92 + noise), horizontal: 16*4032 + 15*2 = 64542 px long.
echo "W5 ..."
n=0
while read -r src grav; do
  n=$((n+1)); name=$(printf 'x%02d_4032x3024.jpg' "$n")
  mk "$src" "$name" 4032 3024 92 0.25 "$grav"
  echo "$name" >> "$OUT/W5.list"
done <<EOF
$L/Dragonfly_by_Bolly.jpg center
$L/seeding_by_Clements_Engelhardt.jpg west
$L/sunset_by_Aitzol_Berasategi.jpg center
$L/Kleiber_by_Lukas_Baubkus.jpg west
$L/Bridge_by_Sander_Klootwijk.jpg center
$L/picosdeeuropa_by_Aitzol_Berasategi.jpg center
$L/aitzgorri_by_Aitzol_Berasategi.jpg center
$L/life_by_Aitzol_Berasategi.jpg center
$L/greentock_by_Peter_Nerlich.jpg center
$L/free_by_Peter_Nerlich.jpg center
$MA/Elephants_5640x3172.jpg west
$MA/Elephants_5640x3172.jpg east
$B/Infinite-Sea_by_Aury88.jpg center
$MN/Wood.jpg center
$MN/TwoWings.jpg center
$L/Kleiber_by_Lukas_Baubkus.jpg east
EOF

# ---------------------------------------------------------------- W6: shrink
# The phone set plus one small 1280x960 picture: C drops to 960, so every 12 MP
# picture is reduced ~3x (where JPEG shrink-on-load / DCT scaling pays off).
{ cat "$OUT/W1.list"; echo s00_1280x960.jpg; } > "$OUT/W6.list"

# ---------------------------------------------------------------- W7: HEIC
# The phone set as HEIC (what phones save), upright with no EXIF (turned by
# the encoder's input, so that no reader has to agree on HEIF's own rotation).
if command -v heif-enc >/dev/null; then
  echo "W7 ..."
  tmp=$(mktemp -d)
  for f in $(cat "$OUT/W1.list"); do
    b=${f%.jpg}
    convert "$OUT/$f" -auto-orient -strip -quality 95 "$tmp/$b.jpg"
    heif-enc -q 80 -o "$OUT/$b.heic" "$tmp/$b.jpg" >/dev/null
    echo "$b.heic" >> "$OUT/W7.list"
  done
  rm -rf "$tmp"
else
  echo "W7 skipped: heif-enc missing (libheif-examples)" >&2
fi

# ---------------------------------------------------------------- W8: WebP
# The phone set as lossy WebP (what the web serves), upright with no EXIF
# (turned by the encoder's input).
if command -v cwebp >/dev/null; then
  echo "W8 ..."
  tmp=$(mktemp -d)
  for f in $(cat "$OUT/W1.list"); do
    b=${f%.jpg}
    convert "$OUT/$f" -auto-orient -strip -quality 95 "$tmp/$b.jpg"
    cwebp -quiet -q 85 -metadata none "$tmp/$b.jpg" -o "$OUT/$b.webp"
    echo "$b.webp" >> "$OUT/W8.list"
  done
  rm -rf "$tmp"
else
  echo "W8 skipped: cwebp missing (webp)" >&2
fi

# ---------------------------------------------------------------- W9: mixed
# Today's formats side by side with a PNG output (transparent gaps): AVIF,
# TIFF (LZW), GIF (256 colours), WebP with alpha and a HEIC.
if command -v heif-enc >/dev/null && command -v cwebp >/dev/null && command -v avifenc >/dev/null; then
  echo "W9 ..."
  tmp=$(mktemp -d)
  convert "$OUT/m1_photo_2400x1600.jpg" -strip "$tmp/n1.png"
  avifenc -j 2 -q 70 "$tmp/n1.png" "$OUT/n1_photo_2400x1600.avif" >/dev/null 2>&1 \
    || avifenc -j 2 --min 20 --max 30 "$tmp/n1.png" "$OUT/n1_photo_2400x1600.avif" >/dev/null
  convert "$OUT/m3_photo_1920x1280.bmp" -strip -compress LZW "$OUT/n2_photo_1920x1280.tif"
  convert "$OUT/m4_art_1920x1080.png" -strip -colors 256 "$OUT/n3_art_1920x1080.gif"
  cwebp -quiet -q 85 -alpha_q 100 -exact "$OUT/m2_alpha_2000x1500.png" -o "$OUT/n4_alpha_2000x1500.webp"
  heif-enc -q 80 -o "$OUT/n5_portrait_1200x1600.heic" "$OUT/m5_portrait_1200x1600.jpg" >/dev/null
  printf '%s\n' n1_photo_2400x1600.avif n2_photo_1920x1280.tif n3_art_1920x1080.gif \
    n4_alpha_2000x1500.webp n5_portrait_1200x1600.heic > "$OUT/W9.list"
  rm -rf "$tmp"
else
  echo "W9 skipped: heif-enc, cwebp or avifenc missing (libheif-examples webp libavif-bin)" >&2
fi

# ---------------------------------------------------------------- manifest
{
  printf 'file\tformat\twidth\theight\tbytes\tsha256\n'
  for f in $(cat "$OUT"/W1.list "$OUT"/W3.list "$OUT"/W4.list "$OUT"/W5.list "$OUT"/W[789].list 2>/dev/null); do
    printf '%s\t%s\t%s\t%s\n' "$f" "$(identify -ping -format '%m %w %h' "$OUT/$f" | tr ' ' '\t')" \
      "$(stat -c %s "$OUT/$f")" "$(sha256sum < "$OUT/$f" | cut -c1-16)"
  done
} > "$OUT/MANIFEST.tsv"
cat > "$OUT/ATTRIBUTION.txt" <<'EOF'
Derived (resized, cropped, re-encoded, noise added) from photographs in Debian 12 packages:
lomiri-wallpapers-16.04: Aitzol Berasategi (CC-BY-4.0: aitzgorri, friends, life, picosdeeuropa, sunset),
  Bolly (CC-BY-SA-4.0: Dragonfly), Sander Klootwijk (CC-BY-SA-4.0: Bridge), Peter Nerlich
  (CC-BY-SA-4.0: analogpattern, free, greentock), Trevor "Freespace" (CC-BY-4.0: Picture_0B,
  Picture_1A), Jakub Mede (CC-BY-4.0: Wine), Abhishek Mudgal (CC-BY-4.0: umang),
  Clemens Engelhardt (CC0-1.0: seeding).
lomiri-wallpapers-20.04: Lukas Baubkus (CC-BY-SA-3.0: Kleiber), Aury88 (CC-BY-SA-3.0: Infinite-Sea).
mate-backgrounds (GPL-2+): nature/* by Charles Barbin, Lennart Poettering, Andrea Cimitan,
  Marco Cogoni, Hylke Bons, Jens Ansorg, Timothy Schellhase, Lapo Calamandrei, blackcombwhistler07,
  Sergey Nazarov, Jean-Francois Fortin Tam; abstract/Elephants by Wyng Stancikaite.
Full licence texts: /usr/share/doc/<package>/copyright inside each package.
EOF
du -sh --exclude=.src "$OUT"
column -t -s "$(printf '\t')" "$OUT/MANIFEST.tsv" | head -20
echo "corpus ready in $OUT"
