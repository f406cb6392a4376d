#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Fails on a skipped test in CTest's JUnit reports (ctest --output-junit).

A test run under Wine may skip only for a reason Wine cannot provide, and it
must say so: its skip message contains "Wine cannot". Any other skip (a key
left behind by another suite, a missing file, a tool not installed) means the
suite did not test what it claims, and scripts/test-win32.sh fails.

Skips are found in three forms: a test CTest itself reports as skipped or
not run (GoogleTest's "[  SKIPPED ]" through gtest_discover_tests, a skip
return code), a GoogleTest case marked skipped inside a passing executable,
and a Qt Test case in the TAP log ("ok N - name # SKIP reason").

    check-skips.py REPORT.xml...
"""
import re
import sys
import xml.etree.ElementTree as ET

ACCEPTED = "Wine cannot"
TAP_SKIP = re.compile(r"^ok \d+ - (.*?)\s*# SKIP\b(.*)$", re.MULTILINE)
GTEST_SKIP = re.compile(r"^\[  SKIPPED \] (\S+)", re.MULTILINE)


def reason_near(text, name):
    """The lines of text around the first mention of name: GoogleTest prints
    the skip message just before its "[  SKIPPED ]" line."""
    at = text.find(name)
    if at < 0:
        return text
    return text[max(0, at - 600) : at + 600]


def main(paths):
    if not paths:
        print("usage: check-skips.py REPORT.xml...", file=sys.stderr)
        return 2
    bad = []
    cases = 0
    accepted = 0
    for path in paths:
        root = ET.parse(path).getroot()
        for case in root.iter("testcase"):
            cases += 1
            name = case.get("name", "?")
            output = "".join(e.text or "" for e in case.iter("system-out"))
            skipped = case.find("skipped")
            if skipped is not None or case.get("status") in ("skipped", "notrun", "disabled"):
                message = (skipped.get("message", "") if skipped is not None else "") + output
                if ACCEPTED not in message:
                    bad.append(f"{name}: skipped: {message.strip()[-300:] or '(no reason given)'}")
                else:
                    accepted += 1
                continue
            for match in TAP_SKIP.finditer(output):
                if ACCEPTED not in match.group(2):
                    bad.append(f"{name}: {match.group(1)} skipped:{match.group(2) or ' (no reason given)'}")
                else:
                    accepted += 1
            for match in GTEST_SKIP.finditer(output):
                if ACCEPTED not in reason_near(output, match.group(1)):
                    bad.append(f"{name}: {match.group(1)} skipped")
                else:
                    accepted += 1
    if cases == 0:
        print("check-skips: no test cases in " + " ".join(paths), file=sys.stderr)
        return 1
    for line in bad:
        print("check-skips: " + line, file=sys.stderr)
    if bad:
        print(f'check-skips: {len(bad)} skipped without a reason Wine cannot provide ("{ACCEPTED} ...")',
              file=sys.stderr)
        return 1
    print(f"check-skips: {cases} tests, {accepted} skipped for what Wine cannot provide, no other skip")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
