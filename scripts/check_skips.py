#!/usr/bin/env python3
"""Fails when a CTest run skipped a test for a reason that is not allowed.

Reads the JUnit file of `ctest --output-junit`. A skip is allowed only when
its message starts with "[allowed]" (OVRELTA_ALLOWED_SKIP in the tests'
support header; docs/testing.md lists each allowed skip and why). Any other
skip, or a test that did not run at all, means a test silently did not run.
"""
import re
import sys
import xml.etree.ElementTree as ElementTree

ALLOWED = "[allowed]"
# GoogleTest prints the skip's message on the line after "FILE:LINE: Skipped".
ALLOWED_SKIP = re.compile(r": Skipped\n\[allowed\] ")


def main(path):
    try:
        root = ElementTree.parse(path).getroot()
    except (OSError, ElementTree.ParseError) as error:
        print(f"check_skips: cannot read {path}: {error}", file=sys.stderr)
        return 1
    refused = []
    allowed = 0
    for case in root.iter("testcase"):
        skipped = case.find("skipped")
        if skipped is None and case.get("status") not in ("notrun", "disabled"):
            continue
        output = case.findtext("system-out") or ""
        if ALLOWED_SKIP.search(output):
            allowed += 1
            continue
        refused.append(case.get("name"))
    if refused:
        print(f"check_skips: {len(refused)} test(s) did not run (only \"{ALLOWED}\" skips may):", file=sys.stderr)
        for name in refused:
            print(f"  {name}", file=sys.stderr)
        return 1
    if allowed:
        print(f"check_skips: {allowed} allowed skip(s)")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print("usage: check_skips.py CTEST_JUNIT_FILE", file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1]))
