#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages the project needs, by group. This is the one
# place that lists system packages; the README commands, .ci/run and
# bench/run.sh call it. Packages already installed are skipped.
#
#   install-deps.sh [GROUP...]    (no group: all)
#
#   run      build, run and package the program: compilers, CMake, the
#            libraries it links, fonts for the window's Chinese texts, what
#            cpack -G DEB calls
#   test     also build and run every test suite and the micro-benchmarks
#   package  also build, check and install the Debian package, the desktop
#            file, the AppStream data and the man page
#   windows  also cross-build the Windows-only layers and test them under Wine,
#            build the Windows SDK from Debian's sources (build-win-sdk.sh) and
#            the program's zip and installer (package-win.sh)
#   all      run, test, package and windows
#   bench    also what bench/run.sh needs: the peer tools it measures against
#            and the tools that build its picture corpus (not part of all)
set -euo pipefail

usage() {
    echo "usage: $0 [run|test|package|windows|all|bench]..." >&2
    exit 2
}

# --- run/build: what building and running the program needs -----------------
run_packages=(
    build-essential cmake ninja-build pkg-config
    # engine: libjpeg-turbo for JPEG, libspng for reading PNG, ICC profiles and
    # CMYK through lcms2, PNG output through zlib and libdeflate, WebP in and
    # out through libwebp (its demuxer for animations; its muxer makes the
    # tests' fixtures), GIF in through giflib
    libjpeg62-turbo-dev libspng-dev zlib1g-dev liblcms2-dev libdeflate-dev
    libwebp-dev libgif-dev
    # HEIF/HEIC and AVIF: libheif (its header at build time; libheif1 is
    # loaded with its HEVC and AV1 libraries, libde265, dav1d, x265, aom, on
    # the first such picture). The suites' fixtures use its x265 and aom
    # encoders, which Debian's libheif1 carries.
    libheif-dev libheif1
    # TIFF read and written through libtiff
    libtiff-dev
    # Qt for the window and the BMP codec
    qt6-base-dev qt6-base-dev-tools libgl-dev
    # the window's translations: lupdate/lrelease for CMake's
    # qt_add_translations, and Qt's own translations for its dialogs
    qt6-tools-dev qt6-l10n-tools qt6-translations-l10n
    # fonts with CJK coverage so the window's Chinese texts render
    fonts-wqy-microhei
    # `cpack -G DEB` in the run command's build folder, as the README says:
    # dpkg-shlibdeps (dpkg-dev, also in build-essential) runs `file` on the
    # executable to find its libraries
    dpkg-dev file
)

# --- test: every test suite, the formatting check, the micro-benchmarks -------
test_packages=(
    clang-format git
    # the suites' fixtures and reference decoder; the program does not use it
    libvips-dev
    # headless window tests and screenshots
    xvfb xauth xdotool x11-utils imagemagick
    # another program reading the window's clipboard in the desktop tests
    xclip
    # JPEG tools used by the tests to check outputs
    libjpeg-turbo-progs
    # printing through CUPS; the desktop print test runs its own cupsd with a
    # PDF printer and checks the PDF it writes
    cups-client cups printer-driver-cups-pdf ghostscript poppler-utils
    # reliability tests: peak memory (GNU time), dropping privileges (setpriv),
    # the settings fuzzer (clang with libFuzzer)
    time util-linux clang libclang-rt-14-dev
    # micro-benchmarks (bench/, built with the project)
    libbenchmark-dev
    # bench/window_start_exit: finds and closes the window on the X display
    libxcb1-dev
)

# --- package: the Debian package and the desktop integration checks ----------
package_packages=(
    # cpack -G DEB with dependencies from the linked libraries
    dpkg-dev file
    # checks: the package, the desktop file, the AppStream data, the man page;
    # pictures for the installed program to merge
    lintian desktop-file-utils appstream man-db imagemagick
    # renders the icon's PNG sizes from its SVG and the Windows .ico from
    # them (scripts/make-icons.sh)
    librsvg2-bin icoutils
)

# --- windows: the Windows-only layers, cross-built and run under Wine ---------
windows_packages=(
    # cross-built with mingw-w64, tested under Wine with GoogleTest built from
    # its sources (scripts/test-win32.sh)
    g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 wine wine64 libgtest-dev
    # the Windows SDK from Debian's source packages (scripts/build-win-sdk.sh):
    # unpacking them, the SIMD code of libjpeg-turbo, Qt's host tools of the
    # same version as the source
    dpkg-dev nasm qt6-base-dev-tools
    # the image libraries on top of it (scripts/build-win-imagelibs.sh): dav1d
    # builds with meson (its assembly with nasm, above); libheif's, libde265's
    # and libwebp's CMake and libtiff's and giflib's makefiles need nothing more
    meson
    # the program's zip and installer (scripts/package-win.sh: CPack's NSIS
    # generator runs makensis); the translations built with Debian's
    # lrelease, Qt's own Chinese translation shipped beside them; licence
    # texts of the libraries shipped, from Debian's copyright files
    nsis qt6-l10n-tools qt6-translations-l10n
    libjpeg62-turbo libspng0 liblcms2-2 zlib1g libdeflate0 libwebp7 libwebpdemux2 libgif7
    # checking them under Wine (tests/win32/installer.sh): unpacking the zip,
    # making pictures and reading the merged one
    unzip imagemagick
    # reading the resources of quiltora.exe and of the installer (manifest,
    # version block) in tests/win32/resources.sh
    icoutils
    # the pictures the image-library check decodes under Wine: HEIC and AVIF
    # from heif-enc, WebP, TIFF and GIF from ImageMagick (above)
    libheif-examples
    # the program under Wine on Xvfb (tests/win32/*.sh): the Chinese locale
    # compiled for Wine from these sources, a font with Chinese glyphs, the
    # window driven as on Linux, pictures compared (ImageMagick above)
    locales fonts-wqy-microhei xvfb xauth xdotool x11-utils python3
)

# --- bench: bench/run.sh -------------------------------------------------------
bench_packages=(
    # peers: libvips' own tools and library, Pillow, ImageMagick
    libvips-tools libvips42 python3 python3-pil imagemagick
    # corpus: EXIF editing, an AdobeRGB-compatible ICC profile, whole-process figures
    libimage-exiftool-perl icc-profiles-free time
    # corpus of today's formats: cwebp for W8's lossy WebPs
    webp
    # the HEIC workload's pictures (heif-enc); libvips reads them through libheif
    libheif-examples
    # the mixed workload's AVIF (avifenc)
    libavif-bin
    # start-up timing of the batch run
    hyperfine
)

groups=("$@")
if [ ${#groups[@]} -eq 0 ]; then
    groups=(all)
fi
packages=()
for group in "${groups[@]}"; do
    case $group in
        run) packages+=("${run_packages[@]}") ;;
        test) packages+=("${run_packages[@]}" "${test_packages[@]}") ;;
        package) packages+=("${run_packages[@]}" "${package_packages[@]}") ;;
        windows | --windows) packages+=("${windows_packages[@]}") ;;
        all) packages+=("${run_packages[@]}" "${test_packages[@]}" "${package_packages[@]}" "${windows_packages[@]}") ;;
        bench | --bench) packages+=("${run_packages[@]}" "${test_packages[@]}" "${bench_packages[@]}") ;;
        *) usage ;;
    esac
done

missing=()
for p in "${packages[@]}"; do
    if [[ " ${missing[*]} " == *" $p "* ]]; then
        continue
    fi
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
