#!/usr/bin/python3
"""Splices a meta tag into the HTML standard's tree-construction inputs, at
the start, after every ">" and at the end, and compares the meta tags the
document finds with the HTML meta elements an independent parser by the
standard's rules (Debian's python3-html5lib, scripting off) builds:

    spliced_metas.py --probe META_PROBE [--tests DIR] [--list N]

A meta the parser builds that the document does not find is missed; one the
document finds that the parser does not build is one the tree builder drops
or one the document reads where the parser reads text. Prints the figures
and, with --list, up to N examples of each. A measure for the work on
foreign content, not yet a test that must pass.
"""
import argparse
import collections
import os
import sys

import html5lib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tree_metas import CANDIDATES, probe_finds, tests_of  # noqa: E402

SPLICE = '<meta name="eingefuegt" content="x">'
HTML = "{http://www.w3.org/1999/xhtml}"


def dom_metas(text):
    document = html5lib.parse(text, treebuilder="etree", namespaceHTMLElements=True,
                              scripting=False)
    keys = []

    def walk(element):
        if element.tag == HTML + "meta":
            keys.append(" ".join(sorted({name.lower() for name in element.attrib})))
        for child in element:
            walk(child)
    walk(document)
    return keys


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--probe", required=True)
    parser.add_argument("--tests", default=None)
    parser.add_argument("--list", type=int, default=0)
    args = parser.parse_args()
    folder = args.tests or next((c for c in CANDIDATES if os.path.isdir(c)), None)
    tree = os.path.join(folder, "tree-construction")
    inputs = []
    for name in sorted(os.listdir(tree)):
        if name.endswith(".dat"):
            for number, sections in enumerate(tests_of(os.path.join(tree, name)), 1):
                if "document-fragment" not in sections and "script-on" not in sections:
                    inputs.append((f"{name}:{number}", "\n".join(sections.get("data", []))))
    variants = []
    for label, data in inputs:
        cuts = sorted({0, len(data)} | {i + 1 for i, c in enumerate(data) if c == ">"})
        for cut in cuts:
            variants.append((f"{label}@{cut}", data[:cut] + SPLICE + data[cut:]))
    missed, extra = [], []
    found = probe_finds(args.probe, [text for _, text in variants])
    for i, (label, text) in enumerate(variants):
        want = collections.Counter(dom_metas(text))
        have = collections.Counter(found[i])
        if want - have:
            missed.append((label, text))
        if have - want:
            extra.append((label, text))
    print(f"{len(inputs)} inputs, {len(variants)} with a meta spliced in: "
          f"{len(missed)} with a meta the document misses, "
          f"{len(extra)} with a meta the document finds that the parser does not build")
    for title, rows in (("missed", missed), ("found, not built", extra)):
        for label, text in rows[:args.list]:
            print(f"{title}: {label}: {text[:200]!r}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
