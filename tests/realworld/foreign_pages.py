#!/usr/bin/env python3
"""Random pages of HTML mixed with SVG and MathML, the tool against a browser.

    foreign_pages.py --tool EXE [--count N] [--seed S] [--list K] [--keep DIR]
                     [--browser chromium]

Makes N short pages (the same for the same seed) of the markup where the
reading of text, tags and metas can go wrong: foreign content and its
integration points, breakout tags, stray and matching end tags, "/>", raw
text inside and outside foreign content, comments, CDATA, tables, select,
template, and metas everywhere. The tool empties every meta of a copy of them
(as tests/realworld/run.sh runs it), and a real browser compares each page
with its result as browser_check.py does: the DOM of the result must equal
the DOM of the original with every HTML meta's content set to "". Prints the
figures and up to K differing pages, each cut down while it still differs
until no token can be dropped or made plainer (the pages that cut down to
the same one counted together), with the first DOM line that differs;
--keep DIR writes the differing pages there (and those cut down, as
.min.html). Exits 1 when a page differs, 77 when the browser is not here.
"""
import argparse
import collections
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from browser_check import run_batch  # noqa: E402

# The elements by what the tree builder makes of them.
BLOCK = ["div", "p", "ul", "ol", "li", "dl", "dd", "dt", "h1", "h3", "h6", "pre", "form", "button",
         "blockquote", "center", "listing", "menu"]
FORMATTING = ["a", "b", "i", "em", "font", "nobr", "s", "u", "code", "big", "small", "strong",
              "strike", "tt"]
TABLE = ["table", "tbody", "thead", "tr", "td", "th", "caption", "colgroup", "col"]
SELECT = ["select", "option", "optgroup"]
ORDINARY = ["span", "sub", "sup", "var", "ruby", "rt", "label", "x-widget", "foo", "embed",
            "object", "template", "body", "html", "head"]
VOID = ["br", "img", "hr", "input", "wbr", "area", "image"]
RAW = ["style", "script", "title", "textarea", "xmp", "noscript", "iframe", "noembed", "noframes"]
SVG = ["g", "path", "text", "tspan", "foreignObject", "foreignobject", "desc", "title", "svg",
       "clipPath", "a", "font"]
MATH = ["mi", "mo", "mn", "ms", "mtext", "mglyph", "malignmark", "mrow", "annotation-xml",
        "semantics", "math"]
ENCODINGS = ["text/html", "TEXT/HTML", "application/xhtml+xml", "image/svg+xml", ""]
METAS = ['<meta name="description" content="x">', "<meta content=x>", '<meta name="a">',
         "<meta>", "<meta content='a>b'>", "<META CONTENT=x/>", '<meta charset="utf-8">',
         '<meta http-equiv="refresh" content="5">', "<meta name=k content=v />",
         '<meta content="y" content="z">', "<meta\ncontent=x>", "<meta name=description"]
TEXT = ["x", " ", "\n", "a&amp;b", ">", "< x", "&lt;meta content=x&gt;", "]]>", "-->", "</",
        "<meta", "content=x>"]
COMMENTS = ["<!-- c -->", "<!-->", "<!--->", "<!-- <meta content=x> -->", "<!--", "--!>",
            "<!-- a --!> b", "<?pi x?>", "<!x>", "</ x>", "<!DOCTYPE x>"]
# A CDATA section is text in foreign content and a comment up to the first ">"
# elsewhere: "<![CDATA[><meta ...>" tells which the browser saw.
CDATA = ["<![CDATA[", "<![CDATA[ <meta content=x> ]]>", "<![CDATA[ x ]]>", "]]>",
         "<![cdata[ <meta content=x> ]]>", "<![CDATA[ </svg> ]]>",
         "<![CDATA[><meta content=x>]]>", "<![CDATA[<i>"]
# Integration points, whose content the tree builder reads as HTML.
POINTS = ["<svg><desc>", "<svg><title>", "<svg><foreignObject>", "<math><mi>", "<math><mtext>",
          '<math><annotation-xml encoding="text/html">', "<math><annotation-xml><svg>"]
BREAKOUT = ['<font color="red">', "<font face=x>", "<font size=3>", "<font>", "<b>", "<div>",
            "<p>", "<br>", "<table>", "<ul>", "<pre>", "<span>", "<h2>", "<body>", "<meta>"]


def start_tag(rng, name):
    """A start tag of that name, now and then with an attribute or "/>"."""
    attrs = ""
    roll = rng.random()
    if roll < 0.15:
        attrs = ' id="v"'
    elif roll < 0.2:
        attrs = " title='</svg>'"
    elif roll < 0.23:
        attrs = " x=<meta"
    close = "/>" if rng.random() < 0.15 else ">"
    if rng.random() < 0.1:
        name = name.upper()
    return f"<{name}{attrs}{close}"


def page_tokens(rng):
    """The tokens of one page: a list of texts, each whole (a tag, a text, a comment)."""
    tokens = ["<!DOCTYPE html>"] if rng.random() < 0.5 else []
    opened = []  # what this page opened so far, to aim end tags at open elements
    kinds = [("meta", 14), ("html", 14), ("svg", 6), ("math", 5), ("svgchild", 12),
             ("mathchild", 10), ("end", 14), ("stray", 6), ("raw", 6), ("text", 8),
             ("comment", 4), ("cdata", 5), ("breakout", 6), ("table", 6), ("select", 3),
             ("void", 3), ("point", 4), ("plaintext", 0.15)]
    names, weights = zip(*kinds)
    for _ in range(rng.randint(10, 60)):
        kind = rng.choices(names, weights)[0]
        if kind == "meta":
            tokens.append(rng.choice(METAS))
        elif kind in ("html", "table", "select", "void"):
            pool = {"html": BLOCK + FORMATTING + ORDINARY, "table": TABLE, "select": SELECT,
                    "void": VOID}[kind]
            name = rng.choice(pool)
            opened.append(name)
            tokens.append(start_tag(rng, name))
        elif kind == "svg":
            opened.append("svg")
            tokens.append(start_tag(rng, "svg") if rng.random() < 0.3 else "<svg>")
        elif kind == "math":
            opened.append("math")
            tokens.append(start_tag(rng, "math") if rng.random() < 0.3 else "<math>")
        elif kind == "svgchild":
            name = rng.choice(SVG)
            opened.append(name)
            tokens.append(start_tag(rng, name))
        elif kind == "mathchild":
            name = rng.choice(MATH)
            opened.append(name)
            if name == "annotation-xml" and rng.random() < 0.7:
                close = "/>" if rng.random() < 0.1 else ">"
                tokens.append(f'<annotation-xml encoding="{rng.choice(ENCODINGS)}"{close}')
            else:
                tokens.append(start_tag(rng, name))
        elif kind == "end":
            if opened:
                name = opened.pop(rng.randrange(len(opened)) if rng.random() < 0.3 else -1)
                tokens.append(f"</{name}>")
        elif kind == "stray":
            name = rng.choice(["p", "br", "div", "span", "svg", "math", "table", "td", "select",
                               "font", "b", "foreignObject", "mi", "desc", "template", "body",
                               "html", "li", "h2", "script", "style", "textarea", "title",
                               "annotation-xml", "a"])
            tokens.append(f"</{name}>" if rng.random() < 0.9 else f"</{name.upper()} x>")
        elif kind == "raw":
            name = rng.choice(RAW)
            opened.append(name)
            tokens.append(start_tag(rng, name))
        elif kind == "point":
            opened.append(rng.choice(["svg", "math", "desc", "mi", "annotation-xml"]))
            tokens.append(rng.choice(POINTS))
        elif kind == "plaintext":
            tokens.append("<plaintext>")
        elif kind == "text":
            tokens.append(rng.choice(TEXT))
        elif kind == "comment":
            tokens.append(rng.choice(COMMENTS))
        elif kind == "cdata":
            tokens.append(rng.choice(CDATA))
        else:
            tokens.append(rng.choice(BREAKOUT))
    if not any("meta" in token.lower() for token in tokens):
        tokens.insert(rng.randrange(len(tokens) + 1), rng.choice(METAS))
    return tokens


class Checker:
    """Runs the tool and the browser over many pages at once, in a scratch folder."""

    def __init__(self, tool, browser, scratch):
        self.tool, self.browser, self.scratch = tool, browser, scratch
        self.rounds = 0

    def check(self, pages):
        """(changed text, browser result) of each page text."""
        self.rounds += 1
        work = os.path.join(self.scratch, f"round{self.rounds}")
        original, changed = os.path.join(work, "original"), os.path.join(work, "changed")
        os.makedirs(original)
        names = [f"p{k:06d}.html" for k in range(len(pages))]
        for name, text in zip(names, pages):
            with open(os.path.join(original, name), "w", encoding="utf-8", newline="") as f:
                f.write(text)
        shutil.copytree(original, changed)
        # The error file lands beside the pages: a "/" in its path would start a switch.
        done = subprocess.run([self.tool, "*.htm*", "/V", "/Ffehler.err"], cwd=changed,
                              stdin=subprocess.DEVNULL, capture_output=True, check=False)
        if done.returncode != 0:
            raise RuntimeError(f"{self.tool} failed (status {done.returncode}): "
                               f"{done.stdout.decode('utf-8', 'replace')[-400:]}")
        results = []
        batch = []
        for name, text in zip(names, pages):
            with open(os.path.join(changed, name), encoding="utf-8", newline="") as f:
                batch.append((name, text, f.read()))
        # One browser start for every few thousand pages, which it holds all at once.
        for start in range(0, len(batch), 4000):
            part = batch[start:start + 4000]
            got = run_batch(self.browser, work, part, "")
            results.extend(zip((b for _, _, b in part), got))
        shutil.rmtree(work)
        return results


def plainer(token):
    """The token as a bare tag, or itself when it is none or bare already: a
    meta with a content, any other start or end tag without its attributes."""
    match = re.match(r"<(/?)([a-zA-Z][^\s/>]*)", token)
    if not match:
        return token
    name = match.group(2).lower()
    if name == "meta" and not match.group(1):
        return "<meta content=x>"
    return f"<{match.group(1)}{name}>"


def minimise(checker, token_lists):
    """Each list of tokens cut down to one that still differs and from which no
    single token can be dropped or made plainer, all lists a round at once: a
    round tries, for each list, dropping each half, quarter and so on down to
    each single token, then each token made plainer, and keeps the largest
    drop (or the first plainer token) that still differs."""
    current = [list(tokens) for tokens in token_lists]
    done = [False] * len(current)
    while not all(done):
        candidates = []  # (list index, size dropped, tokens)
        for k, tokens in enumerate(current):
            if done[k]:
                continue
            size = len(tokens) // 2
            while size >= 1:
                for at in range(0, len(tokens), size):
                    rest = tokens[:at] + tokens[at + size:]
                    if rest:
                        candidates.append((k, size, rest))
                size //= 2
            for at, token in enumerate(tokens):
                if plainer(token) != token:
                    candidates.append((k, 0, tokens[:at] + [plainer(token)] + tokens[at + 1:]))
        results = checker.check(["".join(tokens) for _, _, tokens in candidates])
        best = {}
        for (k, size, tokens), (_, result) in zip(candidates, results):
            if "line" in result and (k not in best or size > best[k][0]):
                best[k] = (size, tokens)
        for k in range(len(current)):
            if k in best:
                current[k] = best[k][1]
            else:
                done[k] = True
    return current


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", required=True)
    parser.add_argument("--count", type=int, default=1000)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--list", type=int, default=10)
    parser.add_argument("--keep", default=None)
    parser.add_argument("--browser", default="chromium")
    args = parser.parse_args()
    if shutil.which(args.browser) is None:
        print(f"SKIP: {args.browser} is not here")
        return 77
    tool = os.path.realpath(args.tool)
    rng = random.Random(args.seed)
    pages = [page_tokens(rng) for _ in range(args.count)]
    with tempfile.TemporaryDirectory(prefix="metaclear-foreign-") as scratch:
        checker = Checker(tool, args.browser, scratch)
        texts = ["".join(tokens) for tokens in pages]
        results = checker.check(texts)
        differing = [k for k, (_, result) in enumerate(results) if "line" in result]
        changed = sum(text != b for text, (b, _) in zip(texts, results))
        emptied = sum(result["emptied"] for _, result in results)
        print(f"foreign: {len(pages)} pages (seed {args.seed}), {changed} changed, "
              f"{emptied} metas to empty, {len(differing)} pages whose DOM differs")
        if args.keep:
            os.makedirs(args.keep, exist_ok=True)
            for k in differing:
                with open(os.path.join(args.keep, f"page{k:06d}.html"), "w", encoding="utf-8",
                          newline="") as f:
                    f.write(texts[k])
        shown = differing[:args.list]
        if shown:
            minimal = minimise(checker, [pages[k] for k in shown])
            found = checker.check(["".join(tokens) for tokens in minimal])
            classes = collections.OrderedDict()
            for k, tokens, (_, result) in zip(shown, minimal, found):
                classes.setdefault("".join(tokens), (result, []))[1].append(k)
                if args.keep:
                    with open(os.path.join(args.keep, f"page{k:06d}.min.html"), "w",
                              encoding="utf-8", newline="") as f:
                        f.write("".join(tokens))
            print(f"{len(shown)} of them cut down to {len(classes)} distinct pages "
                  f"({checker.rounds} runs of the tool and the browser):")
            for text, (result, ks) in classes.items():
                # Shown even if it differs no more: the browser's reading would vary.
                print(f"  {json.dumps(text)} ({len(ks)}: page {ks[0]}): DOM line "
                      f"{result.get('line', '(none now)')}: want {result.get('want', '')[:160]} "
                      f"have {result.get('have', '')[:160]}")
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main())
