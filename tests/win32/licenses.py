#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Checks the licences of the Windows packages against what they really carry.

    licenses.py BUILD_DIR UNPACKED_ZIP_FOLDER

What the package carries is found, not listed: every DLL in the unpacked zip,
and every static library on quiltora.exe's link command in BUILD_DIR's
build.ninja. For each, the licences folder must hold its licence text(s)
(recognised by their content), and README.txt, which is also the installer's
licence page, must name the library and its texts. The LGPL source offer
(LGPL-source.txt, and the installer's last page) must name the Debian source
package and version scripts/build-win-sdk.sh builds Qt from, with its configure
line. Exits 1 with every failed check listed.
"""
import os
import re
import shlex
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# licence file -> a text it must contain, so that the right text is there.
TEXTS = {
    "GPL-3.txt": "GNU GENERAL PUBLIC LICENSE\n                       Version 3, 29 June 2007",
    "LGPL-3.txt": "GNU LESSER GENERAL PUBLIC LICENSE",
    "GPL-2.txt": "Version 2, June 1991",
    "Qt.txt": "qtbase",
    "LGPL-source.txt": "qt6-base",
    "gcc-runtime.txt": "GCC Runtime Library Exception",
    "mingw-w64.txt": "mingw-w64",
    "libjpeg-turbo.txt": "libjpeg-turbo",
    "libspng.txt": "spng",
    "lcms2.txt": "Little CMS",
    "libdeflate.txt": "libdeflate",
    "zlib.txt": "Jean-loup Gailly",
    "libwebp-COPYING.txt": "Copyright (c) 2010, Google Inc.",
    "libwebp-PATENTS.txt": "patent",
    "libheif-COPYING.txt": "GNU LESSER GENERAL PUBLIC LICENSE",
    "libde265-COPYING.txt": "GNU LESSER GENERAL PUBLIC LICENSE",
    "dav1d-COPYING.txt": "VideoLAN",
    "libtiff-LICENSE.txt": "Sam Leffler",
    "giflib-COPYING.txt": "Eric S. Raymond",
}

# What a file of the package is: (the name README.txt gives it, its licence texts).
QT = ("Qt", ["Qt.txt", "LGPL-3.txt", "LGPL-source.txt"])
DLLS = {
    "qt6core.dll": QT,
    "qt6gui.dll": QT,
    "qt6widgets.dll": QT,
    "platforms/qwindows.dll": QT,
    "styles/qwindowsvistastyle.dll": QT,
    "libstdc++-6.dll": ("the GCC runtime", ["gcc-runtime.txt", "GPL-3.txt"]),
    "libgcc_s_seh-1.dll": ("the GCC runtime", ["gcc-runtime.txt", "GPL-3.txt"]),
    "libwinpthread-1.dll": ("mingw-w64's runtime and winpthreads", ["mingw-w64.txt"]),
}
STATIC = {
    "libjpeg.a": ("libjpeg-turbo", ["libjpeg-turbo.txt"]),
    "libspng_static.a": ("libspng", ["libspng.txt"]),
    "liblcms2.a": ("Little CMS", ["lcms2.txt"]),
    "libdeflate.a": ("libdeflate", ["libdeflate.txt"]),
    "libz.a": ("zlib", ["zlib.txt"]),
    "libwebp.a": ("libwebp", ["libwebp-COPYING.txt", "libwebp-PATENTS.txt"]),
    "libwebpdemux.a": ("libwebp", ["libwebp-COPYING.txt", "libwebp-PATENTS.txt"]),
    "libheif.a": ("libheif", ["libheif-COPYING.txt", "LGPL-3.txt", "LGPL-source.txt"]),
    "libde265.a": ("libde265", ["libde265-COPYING.txt", "LGPL-3.txt", "LGPL-source.txt"]),
    "libdav1d.a": ("dav1d", ["dav1d-COPYING.txt"]),
    "libtiff.a": ("libtiff", ["libtiff-LICENSE.txt"]),
    "libgif.a": ("giflib", ["giflib-COPYING.txt"]),
}
# The SDK's import libraries of Qt's DLLs (covered by the DLLs themselves).
IMPORT_LIBRARY = re.compile(r"^libQt6\w+\.a$")

failures = []


def fail(message):
    failures.append(message)


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def linked_static_libraries(build):
    """The archives outside the build tree on quiltora.exe's link command."""
    ninja = read(os.path.join(build, "build.ninja"))
    match = re.search(r"^build app/quiltora\.exe: CXX_EXECUTABLE_LINKER__quiltora_\S*.*?\n((?:  .*\n)+)",
                      ninja, re.MULTILINE)
    if not match:
        fail("no link command of app/quiltora.exe in build.ninja")
        return []
    libraries = []
    for line in match.group(1).splitlines():
        name, _, value = line.strip().partition(" = ")
        if name != "LINK_LIBRARIES":
            continue
        for word in shlex.split(value):
            if word.endswith(".a") and os.path.isabs(word):
                libraries.append(word)
    if not libraries:
        fail("quiltora.exe's link command names no static library")
    return libraries


def main(build, unpacked):
    licenses = os.path.join(unpacked, "licenses")
    readme_path = os.path.join(licenses, "README.txt")
    if not os.path.isfile(readme_path):
        fail("the zip has no licenses/README.txt")
        return
    readme = read(readme_path)

    carried = {}  # name in README -> (texts, what made it carried)
    for folder, _, files in os.walk(unpacked):
        for f in files:
            if not f.lower().endswith(".dll"):
                continue
            relative = os.path.relpath(os.path.join(folder, f), unpacked).replace(os.sep, "/").lower()
            if relative not in DLLS:
                fail(f"the zip carries {relative}, which no licence entry covers")
                continue
            name, texts = DLLS[relative]
            carried.setdefault(name, (texts, []))[1].append(relative)
    for library in linked_static_libraries(build):
        base = os.path.basename(library)
        if IMPORT_LIBRARY.match(base):
            continue
        if base not in STATIC:
            fail(f"quiltora.exe links {library}, which no licence entry covers")
            continue
        name, texts = STATIC[base]
        carried.setdefault(name, (texts, []))[1].append(base)

    # Quiltora itself.
    quiltora = os.path.join(licenses, "Quiltora.txt")
    if not os.path.isfile(quiltora):
        fail("no licenses/Quiltora.txt")
    else:
        text = read(quiltora)
        for needed in ("GNU General Public License", "either version 3", "any later version", "GPL-3.0-or-later"):
            if needed not in text:
                fail(f"licenses/Quiltora.txt does not say '{needed}'")
        if "All rights reserved" in text or "/usr/share/doc" in text:
            fail("licenses/Quiltora.txt is still the Debian package's copyright text")
    if not readme.startswith(f"Quiltora ") or "GPL-3.0-or-later" not in readme.split("This package also")[0]:
        fail("README.txt does not begin with Quiltora's own licence (GPL-3.0-or-later)")
    needed_texts = {"GPL-3.txt", "Quiltora.txt"}
    for name, (texts, why) in sorted(carried.items()):
        print(f"  carried: {name} ({', '.join(sorted(set(why)))}): {', '.join(texts)}")
        entry = re.search(r"^- " + re.escape(name) + r"\b.*?(?=^- |\Z)", readme, re.MULTILINE | re.DOTALL)
        if not entry:
            fail(f"README.txt (the installer's licence page) does not name {name}")
            continue
        for t in texts:
            needed_texts.add(t)
            if "licenses\\" + t not in entry.group(0):
                fail(f"README.txt's entry for {name} does not name licenses\\{t}")
    for t in sorted(needed_texts):
        path = os.path.join(licenses, t)
        if not os.path.isfile(path):
            fail(f"no licenses/{t}")
        elif t in TEXTS and TEXTS[t] not in read(path):
            fail(f"licenses/{t} is not the expected text (no '{TEXTS[t]}' in it)")

    # The LGPL source offer: the version build-win-sdk.sh builds, with its
    # configure line, in the folder and on the installer's last page.
    sdk_script = read(os.path.join(ROOT, "scripts", "build-win-sdk.sh"))
    pinned = re.search(r'"qt6-base=([^"]+)"', sdk_script).group(1)
    configure = re.search(r'"\$qtsrc/configure"([^>]*)>', sdk_script).group(1)
    flags = [w for w in configure.replace("\\\n", " ").split() if w.startswith("-") and w != "--"]
    offer_path = os.path.join(licenses, "LGPL-source.txt")
    offer = read(offer_path) if os.path.isfile(offer_path) else ""
    for needed in (f"qt6-base, version {pinned}", f"apt-get source qt6-base={pinned}"):
        if needed not in offer:
            fail(f"LGPL-source.txt does not say '{needed}'")
    configure_line = next((l.strip() for l in offer.splitlines() if l.strip().startswith("configure ")), "")
    if configure_line.split() != ["configure"] + [
        w.replace('"$sdk"', "PREFIX").replace('"$toolchain"', "TOOLCHAIN")
        for w in configure.replace("\\\n", " ").split()
    ]:
        fail(f"LGPL-source.txt's configure line is not build-win-sdk.sh's: {configure_line!r}")
    print(f"  source offer: qt6-base {pinned}, configure with {len(flags)} options")
    for name in ("libheif", "libde265"):
        if name in carried:
            versions = read(os.path.join(ROOT, "scripts", "build-win-imagelibs.sh"))
            pin = re.search(r'"' + name + r'=([^"]+)"', versions).group(1)
            if f"apt-get source {name}={pin}" not in offer:
                fail(f"LGPL-source.txt does not say where {name} {pin}'s source is")

    nsi_path = os.path.join(build, "_CPack_Packages", "win64", "NSIS", "project.nsi")
    if not os.path.isfile(nsi_path):
        fail(f"no {nsi_path}: run cpack -G NSIS first")
        return
    nsi = read(nsi_path)
    page = re.search(r'!insertmacro MUI_PAGE_LICENSE "([^"]+)"', nsi)
    if not page:
        fail("the installer has no licence page")
    elif read(page.group(1)) != readme:
        fail(f"the installer's licence page {page.group(1)} is not the zip's licenses/README.txt")
    finish = re.search(r'!define MUI_FINISHPAGE_TEXT "([^"]*)"', nsi)
    if not finish:
        fail("the installer's last page has no text of its own")
    else:
        for needed in (f"qt6-base {pinned}", f"apt-get source qt6-base={pinned}", "LGPL-source.txt", "LGPL"):
            if needed not in finish.group(1):
                fail(f"the installer's last page does not say '{needed}'")
    if '!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\\licenses\\LGPL-source.txt"' not in nsi:
        fail("the installer's last page does not offer to show licenses\\LGPL-source.txt")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    main(sys.argv[1], sys.argv[2])
    for failure in failures:
        print(f"licenses.py: FAILED: {failure}", file=sys.stderr)
    sys.exit(1 if failures else 0)
