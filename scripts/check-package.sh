#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package from a configured build folder (./build, or
# $BUILD_DIR), checks it with lintian, installs it on this machine, runs the
# installed program (--version, a batch merge, an options-mode merge), checks
# the installed desktop entry, AppStream data and manual page, and removes
# the package again. Needs root and the package group of install-deps.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
version=$(sed -n 's/^project(Quiltora VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
arch=$(dpkg --print-architecture)
deb=$PWD/$build/quiltora_${version}_${arch}.deb

cmake --build "$build" --target quiltora quiltora_docs
rm -f "$deb"
(cd "$build" && cpack -G DEB >/dev/null)
test -f "$deb"
dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/^ *//' >"$build/package-depends.txt"
if grep -E -- '-dev( |$)' "$build/package-depends.txt"; then
    echo "The package depends on development packages" >&2
    exit 1
fi
lintian --fail-on error,warning "$deb"

# The package's copyright file lists every library the package depends on,
# and no other: each as a line " - NAME [PACKAGE, ...]: LICENCE" naming the
# Debian packages of its Depends. A library the program starts to link (a new
# picture format's, say) makes dpkg-shlibdeps add its package, and this check
# fails until app/data/copyright names that package in such a line.
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/quiltora/copyright >"$build/package-copyright.txt"
grep -o '\[[^]]*\]' "$build/package-copyright.txt" | tr -d '[]' | tr ',' '\n' | sed 's/^ *//; s/ *$//' |
    sort -u >"$build/copyright-packages.txt"
# Depends entries: "name (>= version)", alternatives "a | b".
sed 's/ *([^)]*)//g; s/ *| */|/g' "$build/package-depends.txt" | sed '/^$/d' | sort -u >"$build/depends-packages.txt"
copyright_ok=1
while read -r entry; do
    found=0
    for alternative in ${entry//|/ }; do
        grep -qxF "$alternative" "$build/copyright-packages.txt" && found=1
    done
    if [ "$found" = 0 ]; then
        echo "app/data/copyright does not list the dependency $entry (a line \" - NAME [$entry]: LICENCE\")" >&2
        copyright_ok=0
    fi
done <"$build/depends-packages.txt"
while read -r listed; do
    if ! tr '|' '\n' <"$build/depends-packages.txt" | grep -qxF "$listed"; then
        echo "app/data/copyright lists $listed, which the package does not depend on" >&2
        copyright_ok=0
    fi
done <"$build/copyright-packages.txt"
if [ "$copyright_ok" = 0 ]; then
    echo "Depends: $(paste -sd, "$build/package-depends.txt")" >&2
    exit 1
fi

scratch=$(mktemp -d)
remove() {
    apt-get remove -y -qq quiltora >/dev/null 2>&1 || true
    rm -rf "$scratch"
}
trap remove EXIT
export DEBIAN_FRONTEND=noninteractive
apt-get install -y -qq --no-install-recommends "$deb" >/dev/null

installed=$(/usr/bin/quiltora --version)
if [ "$installed" != "quiltora $version" ]; then
    echo "/usr/bin/quiltora --version says '$installed'" >&2
    exit 1
fi

# Pictures of known sizes: a 64x48 JPEG, a 32x48 PNG, a 48x48 BMP.
convert -size 64x48 xc:'#3a7bd5' "$scratch/a.jpg"
convert -size 32x48 xc:'#e94e77' "$scratch/b.png"
convert -size 48x48 xc:'#f2b134' BMP3:"$scratch/c.bmp"
export XDG_CONFIG_HOME=$scratch/config
env -u DISPLAY -u WAYLAND_DISPLAY /usr/bin/quiltora "$scratch/a.jpg" "$scratch/b.png" "$scratch/c.bmp"
# 64 + 2 + 32 + 2 + 48 wide at the lowest height of 48.
test "$(identify -format '%m %wx%h' "$scratch/MergedIMG.jpg")" = "JPEG 148x48"
env -u DISPLAY -u WAYLAND_DISPLAY /usr/bin/quiltora --vertical --gap 0 -o - --format png \
    "$scratch/a.jpg" "$scratch/b.png" >"$scratch/stacked.png"
# 24 + 48 high at the narrowest width of 32.
test "$(identify -format '%m %wx%h' "$scratch/stacked.png")" = "PNG 32x72"

desktop-file-validate --no-hints /usr/share/applications/org.kestrova.Quiltora.desktop
appstreamcli validate --no-net /usr/share/metainfo/org.kestrova.Quiltora.metainfo.xml
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l /usr/share/man/man1/quiltora.1.gz 2>&1 >/dev/null)
if [ -n "$warnings" ]; then
    echo "$warnings" >&2
    exit 1
fi
test -f /usr/share/icons/hicolor/scalable/apps/org.kestrova.Quiltora.svg

apt-get remove -y -qq quiltora >/dev/null
test ! -e /usr/bin/quiltora
echo "package $(basename "$deb"): built, checked, installed, run and removed"
