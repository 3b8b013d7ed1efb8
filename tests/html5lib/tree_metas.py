#!/usr/bin/env python3
"""Compares the meta tags the document finds with the HTML meta elements of
the DOM the HTML standard's tree construction builds, over the shared
tree-construction tests (html5lib-tests).

    tree_metas.py --probe META_PROBE [--tests DIR] [--list]

For every test (a #document, not a fragment; scripting off, as the tool reads
NOSCRIPT), every HTML meta element of the expected DOM, template contents
included, must be a meta tag the document finds (compared by the names of
their attributes). A meta tag found that the DOM lacks is one the tree
builder drops or puts elsewhere: those are counted and listed with --list.
Exits 1 when an expected meta is missed, 77 when the tests are not there.
"""
import argparse
import collections
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CANDIDATES = [os.path.join(HERE, "..", "..", "..", "shared", "html5lib-tests"),
              "/work/shared/html5lib-tests"]


def tests_of(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    for block in re.split(r"\n\n(?=#data\n)", "\n" + text.strip("\n") + "\n"):
        block = block.lstrip("\n")
        if not block.startswith("#data\n"):
            continue
        sections = {}
        name = None
        for line in block.split("\n"):
            if line.startswith("#") and line[1:] in ("data", "errors", "new-errors",
                                                      "document-fragment", "script-off",
                                                      "script-on", "document"):
                name = line[1:]
                sections[name] = []
            elif name is not None:
                sections[name].append(line)
        yield sections


def expected_metas(document):
    """The attribute-name keys of the HTML meta elements of a #document dump."""
    metas = []
    lines = [line for line in document if line.startswith("|")]
    for k, line in enumerate(lines):
        body = line[2:]
        indent = len(body) - len(body.lstrip(" "))
        if body.strip() != "<meta>":
            continue
        names = set()
        for child in lines[k + 1:]:
            child_body = child[2:]
            child_indent = len(child_body) - len(child_body.lstrip(" "))
            if child_indent <= indent:
                break
            stripped = child_body.strip()
            if child_indent == indent + 2 and "=" in stripped and not stripped.startswith(("<", '"')):
                names.add(stripped.split("=", 1)[0].lower())
        metas.append(" ".join(sorted(names)))
    return metas


def probe_finds(probe, texts):
    """For each text, the attribute-name keys of the meta tags the document
    finds in it, through the probe, in order."""
    with tempfile.TemporaryDirectory(prefix="metaclear-html5lib-") as scratch:
        files = []
        for i, text in enumerate(texts):
            path = os.path.join(scratch, f"{i}.htm")
            # With a byte-order mark, read as UTF-8 on every platform.
            with open(path, "wb") as f:
                f.write(b"\xef\xbb\xbf" + text.encode("utf-8", "surrogatepass"))
            files.append(path)
        found = collections.defaultdict(list)
        for start in range(0, len(files), 500):
            out = subprocess.run([probe] + files[start:start + 500], capture_output=True,
                                 check=True).stdout.decode("utf-8", "replace")
            for line in out.splitlines():
                path, _, key = line.partition("\t")
                found[path].append(key)
        return [found.get(path, []) for path in files]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--probe", required=True)
    parser.add_argument("--tests", default=None)
    parser.add_argument("--list", action="store_true")
    args = parser.parse_args()
    folder = args.tests or next((c for c in CANDIDATES if os.path.isdir(c)), None)
    if folder is None or not os.path.isdir(os.path.join(folder, "tree-construction")):
        print("SKIP: the html5lib tests are not here")
        return 77
    tree = os.path.join(folder, "tree-construction")
    cases = []
    skipped = collections.Counter()
    for name in sorted(os.listdir(tree)):
        if not name.endswith(".dat"):
            continue
        for number, sections in enumerate(tests_of(os.path.join(tree, name)), 1):
            if "document-fragment" in sections:
                skipped["a fragment"] += 1
                continue
            if "script-on" in sections:
                skipped["scripting on"] += 1
                continue
            data = "\n".join(sections.get("data", []))
            cases.append((f"{name}:{number}", data, expected_metas(sections.get("document", []))))
    found = probe_finds(args.probe, [data for _, data, _ in cases])
    missed, extra = [], []
    with_metas = 0
    for i, (label, data, expected) in enumerate(cases):
        have = collections.Counter(found[i])
        want = collections.Counter(expected)
        with_metas += bool(want or have)
        if want - have:
            missed.append((label, data, sorted((want - have).elements())))
        if have - want:
            extra.append((label, data, sorted((have - want).elements())))
    print(f"{len(cases)} tests ({', '.join(f'{n} skipped: {why}' for why, n in skipped.items())}); "
          f"{with_metas} with meta tags; {sum(len(m[2]) for m in missed)} metas missed in "
          f"{len(missed)} tests; {sum(len(e[2]) for e in extra)} found that the DOM lacks, in "
          f"{len(extra)} tests")
    for title, rows in (("missed", missed), ("found, not in the DOM", extra)):
        if rows and (args.list or title == "missed"):
            print(f"--- {title}")
            for label, data, keys in rows:
                print(f"{label}: {keys} in {data[:160]!r}")
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
