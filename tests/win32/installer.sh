#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks the Windows packages of scripts/package-win.sh under Wine, in a Wine
# prefix of its own that is removed afterwards:
#   - the zip: unpacked anywhere, its quiltora.exe reports the version and
#     merges three pictures (JPEG, PNG, BMP) into MergedIMG.jpg;
#   - the installer, run silently (/S): the program, its Start menu entry, the
#     "Open with" registration, the uninstall entry with the installed size
#     and the App Paths entry (the Run box) are there, and the
#     installed program merges pictures named in Chinese with a space; run
#     again, it replaces that installation;
#   - the uninstaller (/S): the folder, the Start menu entry and every
#     registry key the installer made are gone, while another program's
#     entries in the same keys stay.
#
#   tests/win32/installer.sh [BUILD_DIR]   (default: build-win32)
#
# Exits non-zero with a message on the first failed check.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
build=${1:-${BUILD_DIR:-build-win32}}
version=$(sed -n 's/^project(Quiltora VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
zip=$build/quiltora-$version-win64.zip
installer=$build/quiltora-$version-win64.exe

fail() {
    echo "installer.sh: FAILED: $*" >&2
    exit 1
}
step() { echo "installer.sh: $*"; }

for f in "$zip" "$installer"; do
    [ -f "$f" ] || fail "$f is missing; build it with scripts/package-win.sh"
done

scratch=$(mktemp -d)
export WINEPREFIX="$scratch/wine"
# Only what the packages bring: no DLL folders of the build tree.
unset QUILTORA_WINE_DLL_DIRS WINEPATH
# Wine turns the arguments into UTF-16 by the locale: UTF-8 for the
# Chinese names.
export LC_ALL=C.UTF-8
cleanup() {
    wineserver -k >/dev/null 2>&1 || true
    rm -rf "$scratch"
}
trap cleanup EXIT
wine() { "$root/cmake/wine-run.sh" "$@"; }
# The prefix's C: drive, as Linux sees it.
drive_c=$WINEPREFIX/drive_c

# Three pictures of one height but the last: merged side by side with the
# default settings (gap 2, scaled to the lowest height, 30) they make
# 40 + 2 + 20 + 2 + 15 = 79 x 30: red, blue, green.
make_pictures() {
    mkdir -p "$1"
    convert -size 40x30 xc:red "$1/$2.jpg"
    convert -size 20x30 xc:blue "$1/b.png"
    convert -size 30x60 xc:lime "$1/c.bmp"
}

# pixel FILE X Y -> "R G B"
pixel() {
    convert "$1" -crop "1x1+$2+$3" -depth 8 txt:- | sed -n 's/.*(\([0-9]*\),\([0-9]*\),\([0-9]*\).*/\1 \2 \3/p' | head -n 1
}

# check_merged FOLDER: MergedIMG.jpg there is a 79 x 30 JPEG with the three
# colours in their places (within the JPEG's error).
check_merged() {
    local out=$1/MergedIMG.jpg
    [ -f "$out" ] || fail "no MergedIMG.jpg in $1"
    local got
    got=$(identify -format '%m %wx%h' "$out")
    [ "$got" = "JPEG 79x30" ] || fail "MergedIMG.jpg is '$got', expected 'JPEG 79x30'"
    local x expected r g b er eg eb
    for spot in "20 255 0 0" "51 0 0 255" "71 0 255 0"; do
        read -r x er eg eb <<<"$spot"
        read -r r g b <<<"$(pixel "$out" "$x" 15)"
        for pair in "$r $er" "$g $eg" "$b $eb"; do
            read -r got expected <<<"$pair"
            [ $((got > expected ? got - expected : expected - got)) -le 24 ] ||
                fail "MergedIMG.jpg at ($x,15) is $r/$g/$b, expected $er/$eg/$eb"
        done
    done
}

# run_version EXE: --version prints the version.
run_version() {
    local text
    text=$(wine "$1" --version 2>&1) || fail "$1 --version exited with $?: $text"
    [[ $text == *"$version"* ]] || fail "$1 --version printed '$text', not $version"
}

# reg_has KEY [VALUE]: the key (and the value) exist in the prefix's registry.
reg_has() {
    if [ $# -eq 1 ]; then
        wine reg query "$1" >/dev/null 2>&1
    else
        wine reg query "$1" /v "$2" >/dev/null 2>&1
    fi
}

step "Wine prefix $WINEPREFIX"
wine wineboot >/dev/null 2>&1 || true

# --- the zip ------------------------------------------------------------------
step "zip: unpacking $zip"
unzip -q "$zip" -d "$scratch/unzipped"
zip_exe=$scratch/unzipped/quiltora-$version-win64/quiltora.exe
[ -f "$zip_exe" ] || fail "the zip has no quiltora-$version-win64/quiltora.exe"
for f in Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll platforms/qwindows.dll styles/qwindowsvistastyle.dll \
    libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll qt.conf translations/quiltora_en.qm \
    translations/qtbase_zh_CN.qm licenses/README.txt licenses/Quiltora.txt licenses/GPL-3.txt licenses/Qt.txt \
    licenses/LGPL-3.txt licenses/LGPL-source.txt; do
    [ -f "$(dirname "$zip_exe")/$f" ] || fail "the zip has no $f beside quiltora.exe"
done
run_version "$zip_exe"
step "zip: quiltora.exe --version: ok"
make_pictures "$scratch/zip-pictures" a
(cd "$scratch/zip-pictures" && wine "$zip_exe" a.jpg b.png c.bmp) || fail "the zip's batch merge exited with $?"
check_merged "$scratch/zip-pictures"
step "zip: batch merge of three pictures: ok"

# --- the installer ------------------------------------------------------------
classes='HKLM\Software\Classes'
app_key="$classes\\Applications\\quiltora.exe"
# Another program's entries in the keys the installer shares: they must
# survive the uninstaller.
wine reg add "$classes\\.png" /ve /d pngfile /f >/dev/null
wine reg add "$classes\\.bmp\\OpenWithProgids" /v Other.Viewer /d "" /f >/dev/null

step "installer: $installer /S"
wine "$installer" /S || fail "the installer exited with $?"
install_dir="$drive_c/Program Files/Quiltora"
start_menu="$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Quiltora"
[ -f "$install_dir/quiltora.exe" ] || fail "no quiltora.exe in Program Files\\Quiltora"
[ -f "$install_dir/Uninstall.exe" ] || fail "no Uninstall.exe in Program Files\\Quiltora"
[ -f "$start_menu/Quiltora.lnk" ] || fail "no Start menu entry Quiltora\\Quiltora.lnk"
command=$(wine reg query "$app_key\\shell\\open\\command" /ve 2>/dev/null | tr -d '\r') ||
    fail "no $app_key\\shell\\open\\command"
[[ $command == *'"C:\Program Files\Quiltora\quiltora.exe" "%1"'* ]] || fail "open command is: $command"
for type in .jpg .jpeg .png .bmp; do
    reg_has "$app_key\\SupportedTypes" "$type" || fail "$type missing in SupportedTypes"
    reg_has "$classes\\$type\\OpenWithProgids" Quiltora.Picture || fail "$type has no OpenWithProgids entry"
done
reg_has "$classes\\Quiltora.Picture\\shell\\open\\command" || fail "no ProgID Quiltora.Picture"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quiltora'
reg_has "$uninstall_key" UninstallString || fail "no uninstall entry"
# "Apps & features" shows EstimatedSize (KiB): the installed folder's size.
estimated=$(wine reg query "$uninstall_key" /v EstimatedSize 2>/dev/null | tr -d '\r' |
    sed -n 's/.*EstimatedSize *REG_DWORD *0x\([0-9a-fA-F]*\).*/\1/p')
[ -n "$estimated" ] || fail "the uninstall entry has no EstimatedSize of type REG_DWORD"
installed_kib=$(du -sk --apparent-size "$install_dir" | cut -f1)
estimated=$((16#$estimated))
# The uninstaller is written after the size is taken; a few KiB of rounding.
[ $((installed_kib - estimated)) -ge 0 ] && [ $((installed_kib - estimated)) -le 1024 ] ||
    fail "EstimatedSize is $estimated KiB, the installed folder $installed_kib KiB"
app_paths='HKLM\Software\Microsoft\Windows\CurrentVersion\App Paths\quiltora.exe'
app_path=$(wine reg query "$app_paths" /ve 2>/dev/null | tr -d '\r') || fail "no App Paths entry for quiltora.exe"
[[ $app_path == *'C:\Program Files\Quiltora\quiltora.exe'* ]] || fail "App Paths names: $app_path"
step "installer: files, Start menu entry, Open with, uninstall entry (EstimatedSize $estimated KiB of $installed_kib KiB) and App Paths: ok"

installed_exe='C:\Program Files\Quiltora\quiltora.exe'
run_version "$installed_exe"
pictures="$scratch/图片 拼图"
make_pictures "$pictures" "拼 图"
(cd "$pictures" && wine "$installed_exe" "拼 图.jpg" b.png c.bmp) || fail "the installed program's batch merge exited with $?"
check_merged "$pictures"
step "installer: the installed program reports its version and merges '图片 拼图/拼 图.jpg', b.png, c.bmp: ok"

# Installing again over it: the installer first runs the installed
# uninstaller silently, then installs anew.
wine "$installer" /S || fail "installing over an installation exited with $?"
[ -f "$install_dir/quiltora.exe" ] || fail "no quiltora.exe after installing over an installation"
[ -f "$start_menu/Quiltora.lnk" ] || fail "no Start menu entry after installing over an installation"
reg_has "$classes\\.jpg\\OpenWithProgids" Quiltora.Picture || fail "no .jpg entry after installing over an installation"
run_version "$installed_exe"
step "installer: installed again over the installation: ok"

# --- the uninstaller ----------------------------------------------------------
step "uninstaller: Uninstall.exe /S"
wine 'C:\Program Files\Quiltora\Uninstall.exe' /S || fail "the uninstaller exited with $?"
# It copies itself to a temporary folder and works from there, after the
# started copy has returned.
for _ in $(seq 1 120); do
    [ -e "$install_dir" ] || [ -e "$start_menu" ] || break
    sleep 0.5
done
[ ! -e "$install_dir" ] || fail "Program Files\\Quiltora is still there: $(ls -A "$install_dir")"
[ ! -e "$start_menu" ] || fail "the Start menu folder Quiltora is still there"
for key in "$app_key" "$classes\\Quiltora.Picture" "$classes\\.jpg" "$classes\\.jpeg" \
    "$uninstall_key" "$app_paths" 'HKLM\Software\Quiltora developers'; do
    ! reg_has "$key" || fail "$key is still in the registry"
done
! reg_has "$classes\\.bmp\\OpenWithProgids" Quiltora.Picture || fail ".bmp still lists Quiltora.Picture"
reg_has "$classes\\.bmp\\OpenWithProgids" Other.Viewer || fail "the uninstaller removed another program's .bmp entry"
[[ $(wine reg query "$classes\\.png" /ve 2>/dev/null | tr -d '\r') == *pngfile* ]] ||
    fail "the uninstaller removed .png with another program's default value"
step "uninstaller: folder, Start menu entry and registry entries removed, other entries kept: ok"
step "all checks passed"
