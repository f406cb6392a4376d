#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes the small pictures the image-library check (test_win32_imagelibs)
# decodes under Wine, each from the same 64 x 48 picture, red on the left
# half and blue on the right, with the formats' own encoders on Linux:
#   a.webp (lossy, libwebp), alpha.webp (lossless with an alpha channel),
#   a.heic (HEVC, heif-enc with x265), a.avif (AV1, heif-enc with aom),
#   deflate.tif, lzw.tif, jpeg.tif (libtiff), a.gif (giflib through ImageMagick).
#
#   tests/win32/make-image-fixtures.sh OUT_DIR
set -euo pipefail
out=$1
mkdir -p "$out"
for tool in convert heif-enc; do
    command -v "$tool" >/dev/null || {
        echo "make-image-fixtures: $tool is missing (scripts/install-deps.sh windows)" >&2
        exit 1
    }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
convert -size 32x48 xc:red -size 32x48 xc:blue +append "PNG24:$tmp/base.png"
convert "$tmp/base.png" -quality 90 "$tmp/a.webp"
convert "$tmp/base.png" -alpha set -channel A -evaluate set 50% +channel -define webp:lossless=true "$tmp/alpha.webp"
heif-enc -q 90 -o "$tmp/a.heic" "$tmp/base.png" >/dev/null
heif-enc -A -q 90 -o "$tmp/a.avif" "$tmp/base.png" >/dev/null
convert "$tmp/base.png" -compress zip "$tmp/deflate.tif"
convert "$tmp/base.png" -compress lzw "$tmp/lzw.tif"
convert "$tmp/base.png" -compress jpeg -quality 90 "$tmp/jpeg.tif"
convert "$tmp/base.png" "$tmp/a.gif"
for f in a.webp alpha.webp a.heic a.avif deflate.tif lzw.tif jpeg.tif a.gif; do
    [ -s "$tmp/$f" ] || { echo "make-image-fixtures: $f was not made" >&2; exit 1; }
    mv "$tmp/$f" "$out/$f"
done
