#!/usr/bin/env python3
"""Counts what one ctest run did, from its JUnit file (ctest --output-junit):
lists each test that was skipped with the reason it gave, then prints one
line, "PASSED FAILED SKIPPED".

    scripts/ctest_counts.py build/posix-release/ctest-junit.xml
"""
import sys
import xml.etree.ElementTree as ElementTree


def reason(case):
    """The reason a skipped test gave: the cli runner's "SKIP: ..." line, the
    message after GoogleTest's "Skipped", or what ctest says."""
    out = case.findtext("system-out") or ""
    lines = out.splitlines()
    for i, line in enumerate(lines):
        if line.startswith("SKIP: "):
            return line[len("SKIP: "):]
        if line.endswith(": Skipped") and i + 1 < len(lines) and lines[i + 1].strip():
            return lines[i + 1].strip()
    skipped = case.find("skipped")
    return skipped.get("message", "") if skipped is not None else ""


def main():
    root = ElementTree.parse(sys.argv[1]).getroot()
    passed = failed = skipped = 0
    for case in root.iter("testcase"):
        if case.find("skipped") is not None or case.get("status") == "notrun":
            skipped += 1
            print(f"skipped: {case.get('name')}: {reason(case)}")
        elif case.find("failure") is not None or case.find("error") is not None or \
                case.get("status") == "fail":
            failed += 1
        else:
            passed += 1
    print(passed, failed, skipped)


if __name__ == "__main__":
    main()
