#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The batch run of the Windows program under Wine: three pictures (a JPEG
# named "拼图.jpg" in a folder "图片 一", a PNG, a BMP) merged by
# `quiltora.exe a b c` into MergedIMG.jpg beside the first, compared with the
# Linux program's output of copies of the same files (same size, every colour
# level within 2); then failing runs (a picture missing, a file that is no
# picture) exit with 1 and leave an existing MergedIMG.jpg byte for byte.
# Both programs run with no saved settings: a fresh Wine prefix (an empty
# registry) and an empty settings folder for the Linux one. Last, the
# options mode joins a HEIC, a WebP and a TIFF into the Linux program's bytes.
#
# usage: batch.sh EXE_DIR LINUX_QUILTORA ARTEFACT_DIR
# exit: 0 pass, 1 fail, 77 skipped (Wine or ImageMagick missing)
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/desktop/lib.sh
source "$here/../desktop/lib.sh"
# shellcheck source=tests/win32/wine-lib.sh
source "$here/wine-lib.sh"

if [ $# -ne 3 ]; then
    echo "usage: $0 EXE_DIR LINUX_QUILTORA ARTEFACT_DIR" >&2
    exit 1
fi
exe_dir=$1
linux_quiltora=$2
desk_init win32-batch "$3"
for tool in convert identify python3; do
    command -v "$tool" >/dev/null 2>&1 || desk_skip "$tool is not installed"
done
wine_require "$exe_dir"
[ -x "$linux_quiltora" ] || desk_fail "the Linux program $linux_quiltora is not there"
# The batch run needs no display.
unset DISPLAY

# Pictures of different sizes, so that each is scaled to the common height,
# with gradients and edges, so that the resampling and the encoders are
# compared, not only flat colours.
make_inputs() {
    local dir=$1
    mkdir -p "$dir/图片 一" "$dir/其他"
    convert -size 240x160 gradient:'#c03020-#2040e0' -quality 92 "$dir/图片 一/拼图.jpg"
    convert -size 90x150 pattern:checkerboard -fill '#10a050' -draw 'circle 45,75 45,20' \
        "PNG24:$dir/其他/b c.png"
    convert -size 200x100 radial-gradient:yellow-purple -type TrueColor "BMP3:$dir/c.bmp"
}

pictures="$DESK_WORK/wine-pictures"
reference="$DESK_WORK/linux-pictures"
make_inputs "$pictures"
cp -a "$pictures" "$reference"
inputs=("图片 一/拼图.jpg" "其他/b c.png" "c.bmp")

# The Linux program's output: the reference.
mkdir -p "$DESK_WORK/linux-config"
(cd "$reference" &&
    XDG_CONFIG_HOME="$DESK_WORK/linux-config" "$linux_quiltora" "${inputs[@]/#/$reference/}" \
        >"$DESK_WORK/linux.log" 2>&1) ||
    desk_fail "the Linux program failed on the pictures: $(cat "$DESK_WORK/linux.log")"
expected="$reference/图片 一/MergedIMG.jpg"
[ -s "$expected" ] || desk_fail "the Linux program wrote no $expected"
[ -z "$(ls -A "$DESK_WORK/linux-config")" ] || desk_fail "the Linux batch run wrote settings"
cp "$expected" "$DESK_ARTEFACTS/linux-MergedIMG.jpg"

wine_prefix

# run_batch LOG ARG...: quiltora.exe with Windows paths; the exit code.
run_batch() {
    local log=$1 arg status=0
    shift
    local args=()
    for arg in "$@"; do
        args+=("$(windows_path "$arg")")
    done
    printf '%s\n' "${args[@]}" >"$log.args"
    (cd "$DESK_WORK" && wine_in_prefix wine "$QUILTORA_EXE" "${args[@]}") </dev/null >"$log" 2>&1 || status=$?
    return "$status"
}

start=$(now)
status=0
run_batch "$DESK_WORK/batch.log" "${inputs[@]/#/$pictures/}" || status=$?
first_seconds=$(since "$start")
desk_log "batch run (first in the prefix): exit $status in ${first_seconds}s"
cp "$DESK_WORK/batch.log" "$DESK_ARTEFACTS/batch.log"
((status == 0)) || desk_fail "quiltora.exe a b c exited with $status: $(cat "$DESK_WORK/batch.log")"
merged="$pictures/图片 一/MergedIMG.jpg"
[ -s "$merged" ] || desk_fail "no MergedIMG.jpg beside the first picture; the folder holds: $(ls "$pictures/图片 一")"
cp "$merged" "$DESK_ARTEFACTS/wine-MergedIMG.jpg"

format=$(identify -format '%m %w %h' "$merged")
want=$(identify -format '%m %w %h' "$expected")
[ "$format" = "$want" ] || desk_fail "MergedIMG.jpg is $format, the Linux program wrote $want"
difference=$(max_difference "$merged" "$expected") || desk_fail "could not compare the two outputs"
((difference <= 2)) || desk_fail "MergedIMG.jpg differs from the Linux output by up to $difference levels"
desk_log "MergedIMG.jpg: $format, largest difference to the Linux output: $difference levels"
if cmp -s "$merged" "$expected"; then
    desk_log "the two files are identical byte for byte"
fi

# The run again with the prefix warm, replacing the file it wrote.
start=$(now)
status=0
run_batch "$DESK_WORK/batch2.log" "${inputs[@]/#/$pictures/}" || status=$?
warm_seconds=$(since "$start")
((status == 0)) || desk_fail "the second batch run exited with $status: $(cat "$DESK_WORK/batch2.log")"
difference=$(max_difference "$merged" "$expected") || desk_fail "could not compare the replaced output"
((difference <= 2)) || desk_fail "the replaced MergedIMG.jpg differs from the Linux output by $difference levels"
desk_log "batch run (warm prefix): ${warm_seconds}s"

# The batch run never writes the settings.
if wine_in_prefix wine reg query 'HKCU\SOFTWARE\Kestrova\Tilemoor' >/dev/null 2>&1; then
    desk_fail "the batch run created the settings key"
fi

# Failing runs: the first picture and a second that cannot be read, with
# the earlier output in place.
keep="$DESK_WORK/kept.jpg"
cp "$merged" "$keep"
echo "not a picture" >"$pictures/其他/notes.png"
failures=0
for second in "其他/missing.png" "其他/notes.png"; do
    status=0
    run_batch "$DESK_WORK/fail.log" "$pictures/图片 一/拼图.jpg" "$pictures/$second" "$pictures/c.bmp" || status=$?
    report=$(tr -d '\r' <"$DESK_WORK/fail.log")
    desk_log "with $second: exit $status, \"$report\""
    if ((status != 1)); then
        echo "with $second the batch run exited with $status, expected 1" >&2
        failures=$((failures + 1))
    fi
    if ! cmp -s "$keep" "$merged"; then
        echo "with $second the existing MergedIMG.jpg was changed" >&2
        failures=$((failures + 1))
        cp "$keep" "$merged"
    fi
    # The report names the picture, its Chinese folder readable.
    if [[ $report != *"Application Error"*"${second##*/}"* ]]; then
        echo "with $second the report does not name the picture: $report" >&2
        failures=$((failures + 1))
    fi
done
((failures == 0)) || desk_fail "$failures check(s) of the failing runs failed"
# No temporary file left beside the kept output.
leftovers=()
for f in "$pictures/图片 一"/* "$pictures/图片 一"/.[!.]*; do
    case ${f##*/} in
    拼图.jpg | MergedIMG.jpg | '.[!.]*') ;;
    *) leftovers+=("${f##*/}") ;;
    esac
done
((${#leftovers[@]} == 0)) || desk_fail "files left in the output folder: ${leftovers[*]}"

# Today's formats through the options mode: a HEIC (HEVC, x265), a WebP and
# a TIFF of different sizes joined side by side into a JPEG must be the very
# bytes the Linux program writes from the same files: the same decoders
# (libheif with libde265, libwebp, libtiff) at the same versions, the same
# resampling and the same encoder.
for tool in heif-enc; do
    command -v "$tool" >/dev/null 2>&1 || desk_fail "$tool is not installed (scripts/install-deps.sh windows)"
done
formats="$DESK_WORK/formats"
mkdir -p "$formats"
convert -size 160x120 gradient:'#e02020-#2020e0' "PNG24:$formats/heic-source.png"
heif-enc -q 85 -o "$formats/手机.heic" "$formats/heic-source.png" >/dev/null ||
    desk_fail "heif-enc could not make the HEIC"
convert -size 90x150 radial-gradient:'#30c050-#202020' -quality 85 "$formats/web.webp"
convert -size 200x100 pattern:checkerboard -fill '#f0a000' -draw 'circle 100,50 100,10' \
    -compress lzw "$formats/scan.tif"
format_inputs=("$formats/手机.heic" "$formats/web.webp" "$formats/scan.tif")
XDG_CONFIG_HOME="$DESK_WORK/linux-config" "$linux_quiltora" -o "$formats/linux.jpg" --horizontal --gap 4 \
    --quality 90 -- "${format_inputs[@]}" >"$DESK_WORK/formats-linux.log" 2>&1 ||
    desk_fail "the Linux program failed on the HEIC, WebP and TIFF: $(cat "$DESK_WORK/formats-linux.log")"
# The options as they are, the files as Windows paths.
windows_inputs=()
for f in "${format_inputs[@]}"; do
    windows_inputs+=("$(windows_path "$f")")
done
status=0
(cd "$DESK_WORK" && wine_in_prefix wine "$QUILTORA_EXE" -o "$(windows_path "$formats/wine.jpg")" --horizontal \
    --gap 4 --quality 90 -- "${windows_inputs[@]}") </dev/null >"$DESK_WORK/formats.log" 2>&1 || status=$?
((status == 0)) || desk_fail "quiltora.exe -o on a HEIC, a WebP and a TIFF exited with $status: $(cat "$DESK_WORK/formats.log")"
cp "$formats/linux.jpg" "$DESK_ARTEFACTS/formats-linux.jpg"
cp "$formats/wine.jpg" "$DESK_ARTEFACTS/formats-wine.jpg"
if ! cmp -s "$formats/wine.jpg" "$formats/linux.jpg"; then
    difference=$(max_difference "$formats/wine.jpg" "$formats/linux.jpg") || difference="another size:"
    desk_fail "the HEIC, WebP and TIFF joined by quiltora.exe differ from the Linux program's bytes" \
        "($difference levels at most; $(identify -format '%wx%h' "$formats/wine.jpg") against" \
        "$(identify -format '%wx%h' "$formats/linux.jpg"))"
fi
desk_log "a HEIC, a WebP and a TIFF: quiltora.exe -o wrote the Linux program's bytes" \
    "($(identify -format '%wx%h' "$formats/wine.jpg"))"

echo "PASS: quiltora.exe batch under Wine: output equal to Linux within 2 levels, failures exit 1 and keep the output;" \
    "a HEIC, a WebP and a TIFF joined into the Linux program's bytes" \
    "(prefix boot ${WINE_BOOT_SECONDS}s, first run ${first_seconds}s, warm run ${warm_seconds}s)"
