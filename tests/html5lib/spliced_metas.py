#!/usr/bin/python3
"""Splices a meta tag into the HTML standard's tree-construction inputs, at
the start, after every ">" and at the end, and compares the meta tags the
document finds with the HTML meta elements an independent parser by the
standard's rules (Debian's python3-html5lib, scripting off) builds:

    spliced_metas.py --probe META_PROBE [--tests DIR] [--list N] [--browser chromium]

A meta the parser builds that the document does not find is missed; one the
document finds that the parser does not build is one the tree builder drops
or one the document reads where the parser reads text. Each difference must
be one of the known classes below, where the tree builder, not the reading
of tags and text, decides; prints the figures, the count of each class and,
with --list, up to N examples of each, and exits 1 for any other difference
(77 when the tests or python3-html5lib are not there).
"""
import argparse
import collections
import html as htmlmod
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

try:
    import html5lib
except ImportError:
    html5lib = None

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tree_metas import CANDIDATES, probe_finds, tests_of  # noqa: E402

SPLICE = '<meta name="eingefuegt" content="x">'
HTML = "{http://www.w3.org/1999/xhtml}"


# The start tags whose text is raw in HTML.
RAW = {"script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes", "plaintext"}
# Why the tree builder, not the reading, makes a difference.
FRAMESET = ("a frameset document: the tree builder drops a meta in and after FRAMESET, and "
            "a body that FRAMESET replaces")
SELECT_META = ("a meta in SELECT, which python3-html5lib ignores by the standard's older rules "
               "(Chromium keeps it)")
SELECT_RAW = ("a raw-text start tag in SELECT, which python3-html5lib ignores by the "
              "standard's older rules (Chromium opens it, and the meta after is text)")


TEMPLATE_COL = ("a meta in a TEMPLATE after COL, whose content is then a column group, which "
                "Chromium drops")
SELECTEDCONTENT = ("a meta in SELECTEDCONTENT, which Chromium fills with a copy of the "
                   "selected OPTION's content, metas and all")


def explain_browser(text, missed):
    """The class of a difference from the browser's DOM, or None."""
    meta = text.find(SPLICE)
    if "<selectedcontent" in text.lower():
        return SELECTEDCONTENT
    if not missed and re.search(r"<template>.*<col>", text[:meta], re.I | re.S):
        return TEMPLATE_COL
    return FRAMESET if not missed and explain(text, missed) == FRAMESET else None


def parse(text):
    parser = html5lib.HTMLParser(tree=html5lib.getTreeBuilder("etree"),
                                 namespaceHTMLElements=True)
    return parser, parser.parse(text, scripting=False)


def explain(text, missed):
    """The class of a difference, or None."""
    parser, document = parse(text)
    in_select = {e[2].get("name") for e in parser.errors
                 if e[1] == "unexpected-start-tag-in-select" and isinstance(e[2], dict)}
    if missed:
        return SELECT_RAW if in_select & RAW else None
    if any(element.tag == HTML + "frameset" for element in document.iter()):
        return FRAMESET
    return SELECT_META if "meta" in in_select else None


BROWSER_HARNESS = """<!DOCTYPE html><meta charset="utf-8"><body><pre id="out"></pre><script>
const texts = %s;
const HTML = "http://www.w3.org/1999/xhtml";
const parser = new DOMParser();
const each = (node, visit) => {
  for (let child = node.firstChild; child; child = child.nextSibling) {
    if (child.nodeType !== 1) continue;
    visit(child);
    if (child.namespaceURI === HTML && child.localName === "template") each(child.content, visit);
    each(child, visit);
  }
};
const results = texts.map((text) => {
  const keys = [];
  each(parser.parseFromString(text, "text/html"), (e) => {
    if (e.namespaceURI !== HTML || e.localName !== "meta") return;
    keys.push([...new Set([...e.attributes].map((a) => a.name.toLowerCase()))].sort().join(" "));
  });
  return keys;
});
document.getElementById("out").textContent = "@@RESULTS@@" + JSON.stringify(results) + "@@END@@";
</script>
"""


def browser_metas(browser, texts):
    """The meta keys of the DOM a browser's DOMParser builds of each text."""
    with tempfile.TemporaryDirectory(prefix="metaclear-spliced-") as scratch:
        harness = os.path.join(scratch, "harness.html")
        with open(harness, "w", encoding="utf-8") as f:
            f.write(BROWSER_HARNESS % json.dumps(texts).replace("<", "\\u003c"))
        out = subprocess.run([browser, "--headless", "--no-sandbox", "--disable-gpu",
                              "--user-data-dir=" + os.path.join(scratch, "profile"),
                              "--dump-dom", "file://" + harness],
                             capture_output=True, timeout=600).stdout.decode("utf-8", "replace")
    start, end = out.find("@@RESULTS@@"), out.find("@@END@@")
    return json.loads(htmlmod.unescape(out[start + len("@@RESULTS@@"):end]))


def dom_metas(text):
    document = parse(text)[1]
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
    parser.add_argument("--browser", default=None,
                        help="compare with the DOM this browser builds (headless Chromium) "
                             "instead")
    args = parser.parse_args()
    folder = args.tests or next((c for c in CANDIDATES if os.path.isdir(c)), None)
    if args.browser and shutil.which(args.browser) is None:
        print(f"SKIP: {args.browser} is not here")
        return 77
    if html5lib is None or folder is None:
        print("SKIP: python3-html5lib or the html5lib tests are not here")
        return 77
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
    classes = collections.defaultdict(list)
    found = probe_finds(args.probe, [text for _, text in variants])
    built = (browser_metas(args.browser, [text for _, text in variants]) if args.browser
             else [dom_metas(text) for _, text in variants])
    for i, (label, text) in enumerate(variants):
        want = collections.Counter(built[i])
        have = collections.Counter(found[i])
        for rows, title, differs in ((missed, "missed", want - have),
                                     (extra, "found, not built", have - want)):
            if differs:
                rows.append((label, text))
                why = ((explain_browser if args.browser else explain)(text, rows is missed)
                       or "UNEXPLAINED")
                classes[f"{title}: {why}"].append((label, text))
    print(f"{len(inputs)} inputs, {len(variants)} with a meta spliced in: "
          f"{len(missed)} with a meta the document misses, "
          f"{len(extra)} with a meta the document finds that the parser does not build")
    unexplained = 0
    for title, rows in sorted(classes.items()):
        print(f"{len(rows)} {title}")
        shown = len(rows) if "UNEXPLAINED" in title else args.list
        unexplained += len(rows) if "UNEXPLAINED" in title else 0
        for label, text in rows[:shown]:
            print(f"    {label}: {text[:200]!r}")
    return 1 if unexplained else 0


if __name__ == "__main__":
    sys.exit(main())
