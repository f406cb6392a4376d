#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Reads the resources of a Windows executable with wrestool (icoutils) and
checks them against what the package promises:

    resources.py program  EXE VERSION   quiltora.exe: its manifest and version block
    resources.py installer EXE VERSION  the installer: its version block and manifest

Prints each value it checked; exits 1 with every failed check listed.
"""
import os
import struct
import subprocess
import sys
import xml.etree.ElementTree as ET

NS_ASM1 = "urn:schemas-microsoft-com:asm.v1"
NS_ASM3 = "urn:schemas-microsoft-com:asm.v3"
NS_COMPAT = "urn:schemas-microsoft-com:compatibility.v1"
NS_WS2005 = "http://schemas.microsoft.com/SMI/2005/WindowsSettings"
NS_WS2016 = "http://schemas.microsoft.com/SMI/2016/WindowsSettings"
NS_WS2019 = "http://schemas.microsoft.com/SMI/2019/WindowsSettings"
# supportedOS: one identifier stands for Windows 10 and Windows 11.
WINDOWS_10_11 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"
COMMON_CONTROLS = "Microsoft.Windows.Common-Controls"
RT_VERSION, RT_MANIFEST = 16, 24

failures = []


def check(what, got, expected):
    ok = got == expected
    print(f"  {'ok ' if ok else 'BAD'} {what}: {got!r}" + ("" if ok else f" (expected {expected!r})"))
    if not ok:
        failures.append(f"{what}: {got!r}, expected {expected!r}")


def resource(exe, rtype, name=None):
    command = ["wrestool", "-x", "--raw", f"--type={rtype}"]
    if name is not None:
        command.append(f"--name={name}")
    data = subprocess.run(command + [exe], check=True, capture_output=True).stdout
    return data


def listing(exe):
    return subprocess.run(["wrestool", "-l", exe], check=True, capture_output=True, text=True).stdout


# --- VS_VERSIONINFO -----------------------------------------------------------
def align4(n):
    return (n + 3) & ~3


def parse_node(data, offset):
    """One node of the version tree: (key, value, children, end)."""
    length, value_length, kind = struct.unpack_from("<HHH", data, offset)
    end = offset + length
    pos = offset + 6
    key_end = pos
    while data[key_end : key_end + 2] != b"\0\0":
        key_end += 2
    key = data[pos:key_end].decode("utf-16-le")
    pos = align4(key_end + 2)
    if kind == 1:  # text, value_length in characters with the NUL
        raw = data[pos : pos + 2 * value_length]
        value = raw.decode("utf-16-le").rstrip("\0")
        pos += 2 * value_length
    else:
        value = data[pos : pos + value_length]
        pos += value_length
    children = []
    pos = align4(pos)
    while pos < end:
        child = parse_node(data, pos)
        children.append(child)
        pos = align4(child[3])
    return key, value, children, end


def version_info(exe):
    if f"--type={RT_VERSION}" not in listing(exe):
        failures.append(f"{exe}: no version resource (RT_VERSION) at all")
        return None, {}
    data = resource(exe, RT_VERSION)
    key, fixed, children, _ = parse_node(data, 0)
    if key != "VS_VERSION_INFO" or len(fixed) < 52:
        failures.append(f"{exe}: no VS_VERSION_INFO")
        return None, {}
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", fixed, 0)
    if signature != 0xFEEF04BD:
        failures.append(f"{exe}: VS_FIXEDFILEINFO signature {signature:#x}")
    def four(ms, ls):
        return f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"
    strings = {}
    for child in children:
        if child[0] == "StringFileInfo":
            for table in child[2]:
                for entry in table[2]:
                    strings[entry[0]] = entry[1]
    return (four(file_ms, file_ls), four(product_ms, product_ls)), strings


# --- the manifest -------------------------------------------------------------
def manifest(exe):
    if f"--type={RT_MANIFEST}" not in listing(exe):
        failures.append(f"{exe}: no manifest (RT_MANIFEST) at all")
        return None
    data = resource(exe, RT_MANIFEST)
    return ET.fromstring(data)


def find_all(root, path):
    return root.findall(path) if root is not None else []


def text_of(root, path):
    found = find_all(root, path)
    return found[0].text.strip() if found and found[0].text else None


def execution_level(root):
    for ns in (NS_ASM3, NS_ASM1, "urn:schemas-microsoft-com:asm.v2"):
        found = find_all(root, f".//{{{ns}}}requestedExecutionLevel")
        if found:
            return found[0].get("level"), found[0].get("uiAccess")
    return None, None


def supported_os(root):
    return sorted(e.get("Id") for e in find_all(root, f".//{{{NS_COMPAT}}}supportedOS"))


def check_program(exe, version):
    print(f"resources of {exe}:")
    root = manifest(exe)
    if root is not None:
        identity = root.find(f"{{{NS_ASM1}}}assemblyIdentity")
        check("manifest assemblyIdentity version", identity.get("version") if identity is not None else None,
              version)
        check("manifest requestedExecutionLevel (level, uiAccess)", execution_level(root), ("asInvoker", "false"))
        controls = [
            (e.get("version"), e.get("publicKeyToken"), e.get("processorArchitecture"))
            for e in find_all(root, f".//{{{NS_ASM1}}}dependentAssembly/{{{NS_ASM1}}}assemblyIdentity")
            if e.get("name") == COMMON_CONTROLS
        ]
        check("manifest common controls (version, key, architecture)", controls,
              [("6.0.0.0", "6595b64144ccf1df", "*")])
        check("manifest supportedOS", supported_os(root), [WINDOWS_10_11])
        # Qt 6 asks for per-monitor v2 at start and keeps an awareness the
        # manifest set as its own: anything but v2 here would disagree.
        check("manifest dpiAwareness", text_of(root, f".//{{{NS_WS2016}}}dpiAwareness"), "PerMonitorV2")
        check("manifest dpiAware (older systems)", text_of(root, f".//{{{NS_WS2005}}}dpiAware"), "true/pm")
        check("manifest longPathAware", text_of(root, f".//{{{NS_WS2016}}}longPathAware"), "true")
        # The program converts every text itself (wide functions, UTF-8):
        # it does not ask for UTF-8 as the ANSI code page.
        check("manifest activeCodePage", text_of(root, f".//{{{NS_WS2019}}}activeCodePage"), None)
    fixed, strings = version_info(exe)
    check("FILEVERSION, PRODUCTVERSION", fixed, (version, version))
    for key, expected in (
        ("CompanyName", "Quiltora developers"),
        ("ProductName", "Quiltora"),
        ("FileDescription", "Quiltora"),
        ("FileVersion", version),
        ("ProductVersion", version),
        ("OriginalFilename", "quiltora.exe"),
        ("LegalCopyright", "Copyright (C) 2026 Quiltora developers. GPL-3.0-or-later"),
    ):
        check(f"version block {key}", strings.get(key), expected)


def check_installer(exe, version):
    print(f"resources of {exe}:")
    fixed, strings = version_info(exe)
    check("FILEVERSION, PRODUCTVERSION", fixed, (version, version))
    for key, expected in (
        ("CompanyName", "Quiltora developers"),
        ("ProductName", "Quiltora"),
        ("FileDescription", "Quiltora installer"),
        ("FileVersion", version),
        ("ProductVersion", version),
        ("OriginalFilename", f"quiltora-{version}-win64.exe"),
        ("LegalCopyright", "Copyright (C) 2026 Quiltora developers. GPL-3.0-or-later"),
    ):
        check(f"version block {key}", strings.get(key), expected)
    root = manifest(exe)
    if root is not None:
        # Installing into Program Files and HKLM needs the administrator.
        check("manifest requestedExecutionLevel (level, uiAccess)", execution_level(root),
              ("requireAdministrator", "false"))
        check("manifest supports Windows 10/11", WINDOWS_10_11 in supported_os(root), True)
        check("manifest dpiAware", text_of(root, f".//{{{NS_WS2005}}}dpiAware"), "true")


def main(argv):
    if len(argv) != 4 or argv[1] not in ("program", "installer"):
        print(__doc__, file=sys.stderr)
        return 2
    if not os.path.isfile(argv[2]):
        print(f"resources.py: FAILED: no {argv[2]}", file=sys.stderr)
        return 1
    (check_program if argv[1] == "program" else check_installer)(argv[2], argv[3])
    if failures:
        for failure in failures:
            print(f"resources.py: FAILED: {argv[2]}: {failure}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
