#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run and test.
# This is the one place that lists system packages; the README commands and
# .ci/run call it. Packages already installed are skipped.
#   --tests  also installs what only the test suites need: libvips, their
#            fixture maker and independent reference decoder.
#   --bench  also installs what bench/run.sh needs: the peer tools it measures
#            against and the tools that build its picture corpus (and --tests,
#            since bench/run.sh builds the suites too).
set -euo pipefail

bench=0
tests=0
for arg in "$@"; do
    case $arg in
        --tests) tests=1 ;;
        --bench) bench=1 tests=1 ;;
        *) echo "usage: $0 [--tests] [--bench]" >&2; exit 2 ;;
    esac
done

packages=(
    # build
    build-essential cmake ninja-build pkg-config clang-format git
    # engine: libjpeg-turbo for JPEG, libspng for reading PNG, ICC profiles and
    # CMYK through lcms2, PNG output through zlib and libdeflate, Qt for the
    # window and the BMP codec
    libjpeg62-turbo-dev libspng-dev zlib1g-dev liblcms2-dev libdeflate-dev
    qt6-base-dev qt6-base-dev-tools libgl-dev
    # the window's translations: lupdate/lrelease for CMake's
    # qt_add_translations, and Qt's own translations for its dialogs
    qt6-tools-dev qt6-l10n-tools qt6-translations-l10n
    # fonts with CJK coverage so the window's Chinese texts render
    fonts-wqy-microhei
    # headless window tests and screenshots
    xvfb xauth xdotool x11-utils imagemagick
    # JPEG tools used by the tests to check outputs
    libjpeg-turbo-progs
    # printing through CUPS; the desktop print test runs its own cupsd with a
    # PDF printer and checks the PDF it writes
    cups-client cups printer-driver-cups-pdf ghostscript poppler-utils
    # the Windows-only layers: cross-built with mingw-w64, tested under Wine
    # with GoogleTest built from its sources (scripts/test-win32.sh)
    g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 wine wine64 libgtest-dev
    # reliability tests: peak memory (GNU time), dropping privileges (setpriv),
    # the settings fuzzer (clang with libFuzzer)
    time util-linux clang libclang-rt-14-dev
    # micro-benchmarks (bench/, built with the project)
    libbenchmark-dev
)
if [ $tests -eq 1 ]; then
    packages+=(
        # the suites' fixtures and reference decoder; the program does not use it
        libvips-dev
    )
fi
if [ $bench -eq 1 ]; then
    packages+=(
        # peers: libvips' own tools and library, Pillow, ImageMagick
        libvips-tools libvips42 python3 python3-pil imagemagick
        # corpus: EXIF editing, an AdobeRGB-compatible ICC profile, whole-process figures
        libimage-exiftool-perl icc-profiles-free time
        # start-up timing of the batch run
        hyperfine
    )
fi

missing=()
for p in "${packages[@]}"; do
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
