#!/usr/bin/env python3
"""Compares pages the tool changed with an independent reading of the originals.

    check.py ORIGINALS CHANGED [--meta NAME] [--pattern '*.htm*'] [--list FILE]

ORIGINALS and CHANGED are two trees with the same pages: the pages as they
were, and the same pages after one run of the tool over CHANGED (with NAME as
the meta name, or none). Nothing of the tool's code is used here: every page
is read by the tokenizer below, which follows the tokenization rules of the
HTML standard, and the page the tool should have written is worked out from
that reading. The only differences allowed between an original and its
changed page are in the meta tags the reading finds:

  * the value of the first `content` attribute is emptied (written
    `content=""`, its name in lower case); a meta tag without one gains
    `content=""` at its end, as the tool is meant to do;
  * a changed tag is written again with single blanks between its
    attributes: the blanks, tabs and line breaks between attributes may
    change, and nothing else.

Everything else, every other byte of the page included, must stay. Prints the
figures (pages, pages changed, pages with other differences, and for each
kind of difference how many and a short example) and exits 1 when any page
differs in any other way.

Where the reading departs from a browser's, on purpose: NOSCRIPT holds tags
(a meta there is emptied, as for a reader without scripts), and foreign
content (SVG, MathML) gets no rules of its own.
"""
import argparse
import fnmatch
import os
import re
import sys
from collections import OrderedDict

WS = "\t\n\f\r "
WS_RE = re.compile(r"[\t\n\f\r ]*")
TAG_NAME_RE = re.compile(r"[^\t\n\f\r />]*")
ATTR_NAME_RE = re.compile(r"[^\t\n\f\r />=]*")
UNQUOTED_RE = re.compile(r"[^\t\n\f\r >]*")
COMMENT_END_RE = re.compile(r"--!?>")
LETTERS = set("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ")

RAWTEXT = {"style", "xmp", "iframe", "noembed", "noframes"}
RCDATA = {"title", "textarea"}


class Token:
    """One piece of a page: kind is 'text', 'comment', 'doctype', 'start',
    'end' or 'dropped' (a construct a browser drops, such as '</>'); start
    and end are offsets into the page."""

    __slots__ = ("kind", "start", "end", "name", "attrs")

    def __init__(self, kind, start, end, name="", attrs=None):
        self.kind, self.start, self.end, self.name = kind, start, end, name
        self.attrs = attrs or []


class Attr:
    """name in lower case; span is the whole attribute in the page, value the
    value as a browser reads it (quotes removed; character references are
    left as they stand: they play no part here)."""

    __slots__ = ("name", "start", "end", "value")

    def __init__(self, name, start, end, value):
        self.name, self.start, self.end, self.value = name, start, end, value


def read_tag(text, pos, name_start, is_end):
    """A start or end tag from its name (at name_start) to its '>'. Returns
    (token, next position), or (None, len(text)) when the text ends inside
    the tag: a browser then drops it."""
    n = len(text)
    m = TAG_NAME_RE.match(text, name_start)
    name = m.group().lower()
    i = m.end()
    attrs = []
    seen = set()
    while True:
        i = WS_RE.match(text, i).end()
        if i >= n:
            return None, n
        c = text[i]
        if c == ">":
            break
        if c == "/":
            i += 1
            continue
        a_start = i
        if c == "=":  # an "=" that begins a name is part of it
            i += 1
        i = ATTR_NAME_RE.match(text, i).end()
        a_name = text[a_start:i].lower()
        value = ""
        j = WS_RE.match(text, i).end()
        if j < n and text[j] == "=":
            j = WS_RE.match(text, j + 1).end()
            if j >= n:
                return None, n
            q = text[j]
            if q in "\"'":
                close = text.find(q, j + 1)
                if close < 0:
                    return None, n
                value = text[j + 1 : close]
                i = close + 1
            elif q == ">":
                i = j
            else:
                e = UNQUOTED_RE.match(text, j).end()
                value = text[j:e]
                i = e
        if a_name not in seen:
            seen.add(a_name)
            attrs.append(Attr(a_name, a_start, i, value))
    return Token("end" if is_end else "start", pos, i + 1, name, attrs), i + 1


def end_of_raw_text(text, pos, name):
    """Where the first '</name' that ends raw text (RAWTEXT, RCDATA) stands."""
    n = len(text)
    pattern = re.compile(r"</" + re.escape(name) + r"(?=[\t\n\f\r />])", re.I)
    m = pattern.search(text, pos)
    return m.start() if m else n


def end_of_script(text, pos):
    """Where the '</script' that ends script data stands, following the
    script data states with their escaped and double-escaped forms."""
    n = len(text)
    state = "data"  # or "escaped", "double"
    dashes = 0
    i = pos

    def word_at(k):
        e = k
        while e < n and text[e] in LETTERS:
            e += 1
        return text[k:e].lower(), e

    def ends_word(k):
        return k < n and text[k] in "\t\n\f\r />"

    while i < n:
        if state == "data":
            k = text.find("<", i)
            if k < 0:
                return n
            i = k + 1
            if text.startswith("/", i):
                w, e = word_at(i + 1)
                if w == "script" and ends_word(e):
                    return k
                continue
            if text.startswith("!--", i):
                i += 3
                state, dashes = "escaped", 2
            continue
        # The escaped and double-escaped states run alike but for what a
        # "<" starts; dashes counts the "-" just seen, up to two.
        c = text[i]
        i += 1
        if c == "-":
            dashes = min(dashes + 1, 2)
            continue
        if c == ">" and dashes == 2:
            state = "data"
        elif c == "<":
            if text.startswith("/", i):
                w, e = word_at(i + 1)
                if w == "script" and ends_word(e):
                    if state == "escaped":
                        return i - 1
                    state, i = "escaped", e
            elif state == "escaped" and i < n and text[i] in LETTERS:
                w, e = word_at(i)
                state = "double" if (w == "script" and ends_word(e)) else "escaped"
                i = e
        dashes = 0
    return n


def tokenize(text):
    """The page as a browser's tokenizer reads it."""
    tokens = []
    n = len(text)
    pos = 0
    text_start = 0

    def flush(upto):
        if upto > text_start:
            tokens.append(Token("text", text_start, upto))

    while pos < n:
        lt = text.find("<", pos)
        if lt < 0:
            break
        nxt = text[lt + 1] if lt + 1 < n else ""
        token = None
        after = lt + 1
        if nxt in LETTERS:
            token, after = read_tag(text, lt, lt + 1, False)
        elif nxt == "/":
            c = text[lt + 2] if lt + 2 < n else ""
            if c in LETTERS:
                token, after = read_tag(text, lt, lt + 2, True)
            elif c == ">":
                token, after = Token("dropped", lt, lt + 3), lt + 3
            elif c == "":
                pos = n
                continue
            else:
                e = text.find(">", lt + 2)
                after = n if e < 0 else e + 1
                token = Token("comment", lt, after)
        elif nxt == "!":
            if text.startswith("--", lt + 2):
                body = lt + 4
                if text.startswith(">", body):
                    after = body + 1
                elif text.startswith("->", body):
                    after = body + 2
                else:
                    m = COMMENT_END_RE.search(text, body)
                    after = m.end() if m else n
                token = Token("comment", lt, after)
            else:
                e = text.find(">", lt + 2)
                after = n if e < 0 else e + 1
                kind = "doctype" if text[lt + 2 : lt + 9].lower() == "doctype" else "comment"
                token = Token(kind, lt, after)
        elif nxt == "?":
            e = text.find(">", lt + 2)
            after = n if e < 0 else e + 1
            token = Token("comment", lt, after)
        else:
            pos = lt + 1  # a "<" that starts nothing is text
            continue
        flush(lt)
        if token is None:  # the text ended inside a tag
            text_start = pos = n
            break
        tokens.append(token)
        pos = text_start = after
        if token.kind == "start":
            raw_end = None
            if token.name == "script":
                raw_end = end_of_script(text, pos)
            elif token.name in RAWTEXT or token.name in RCDATA:
                raw_end = end_of_raw_text(text, pos, token.name)
            elif token.name == "plaintext":
                raw_end = n
            if raw_end is not None:
                flush(raw_end)
                pos = text_start = raw_end
    flush(n)
    return tokens


def squeeze(s):
    """s without HTML's blanks (TAB, LF, FF, CR, space)."""
    return re.sub(r"[\t\n\f\r ]", "", s)


def decode(data):
    """The text of a page and its byte-order mark, decoded so that encoding
    it again gives the very same bytes."""
    for bom, codec in ((b"\xef\xbb\xbf", "utf-8"), (b"\xff\xfe", "utf-16-le"), (b"\xfe\xff", "utf-16-be")):
        if data.startswith(bom):
            body = data[len(bom) :]
            if codec.startswith("utf-16"):
                odd = body[len(body) - len(body) % 2 :]
                return bom, body[: len(body) - len(odd)].decode(codec, "surrogatepass") + odd.decode("latin-1")
            return bom, body.decode(codec, "surrogateescape")
    return b"", data.decode("utf-8", "surrogateescape")


def wanted_metas(tokens, meta):
    """The meta start tags the tool is to empty."""
    found = []
    for t in tokens:
        if t.kind != "start" or t.name != "meta":
            continue
        attrs = {a.name: a for a in t.attrs}
        if meta is not None:
            name = attrs.get("name")
            if name is None or name.value.lower() != meta:
                continue
        found.append(t)
    return found


def clip(s, limit=70):
    s = s.encode("unicode_escape").decode("ascii")
    return s if len(s) <= limit else s[: limit - 3] + "..."


def compare_page(original, changed, meta):
    """The differences between a page and what the tool made of it, as a list
    of (kind, example); empty when the page is as it should be. Also how many
    meta tags the reading says are to be emptied."""
    bom_a, a = decode(original)
    bom_b, b = decode(changed)
    ta = tokenize(a)
    metas = wanted_metas(ta, meta)
    to_change = 0
    for t in metas:
        content = next((x for x in t.attrs if x.name == "content"), None)
        if content is None or content.value != "":
            to_change += 1
    problems = []
    if bom_a != bom_b:
        problems.append(("byte-order mark changed", clip(repr(bom_a)) + " -> " + clip(repr(bom_b))))
        return problems, to_change
    if a == b:
        for t in metas:
            content = next((x for x in t.attrs if x.name == "content"), None)
            if content is None or content.value != "":
                problems.append(("meta tag kept its value", clip(a[t.start : t.end])))
        return problems, to_change
    tb = tokenize(b)
    meta_starts = {t.start for t in metas}
    if len(ta) != len(tb):
        k = next((i for i in range(min(len(ta), len(tb))) if a[ta[i].start : ta[i].end] != b[tb[i].start : tb[i].end] and ta[i].start not in meta_starts), min(len(ta), len(tb)))
        where = ta[k].start if k < len(ta) else len(a)
        problems.append(("the page reads as other tags and text", clip(a[max(0, where - 20) : where + 50])))
        return problems, to_change
    for x, y in zip(ta, tb):
        raw_a, raw_b = a[x.start : x.end], b[y.start : y.end]
        if x.start not in meta_starts:
            if raw_a != raw_b:
                kind = {"text": "text changed", "comment": "comment or declaration changed",
                        "doctype": "comment or declaration changed", "start": "a tag that is no meta of the run changed",
                        "end": "a tag that is no meta of the run changed", "dropped": "text changed"}[x.kind]
                problems.append((kind, clip(raw_a) + " -> " + clip(raw_b)))
            continue
        if y.kind != "start" or y.name != "meta":
            problems.append(("a meta tag no longer reads as one", clip(raw_a) + " -> " + clip(raw_b)))
            continue
        ca = next((t for t in x.attrs if t.name == "content"), None)
        cb = next((t for t in y.attrs if t.name == "content"), None)
        if cb is None or cb.value != "":
            problems.append(("meta tag kept its value", clip(raw_a) + " -> " + clip(raw_b)))
            continue
        others_a = [(t.name, t.value) for t in x.attrs if t is not ca]
        others_b = [(t.name, t.value) for t in y.attrs if t is not cb]
        # What stands outside the content attribute may change only in its
        # blanks; the content attribute itself is written content="".
        rest_a = raw_a if ca is None else raw_a[: ca.start - x.start] + raw_a[ca.end - x.start :]
        rest_b = raw_b[: cb.start - y.start] + raw_b[cb.end - y.start :]
        written = raw_b[cb.start - y.start : cb.end - y.start]
        if others_a != others_b or squeeze(rest_a) != squeeze(rest_b) or written != 'content=""':
            problems.append(("meta tag changed beyond its value", clip(raw_a) + " -> " + clip(raw_b)))
        elif ca is None and not raw_b.rstrip(">/ \t\r\n").endswith('content=""'):
            problems.append(("meta tag changed beyond its value", clip(raw_a) + " -> " + clip(raw_b)))
    return problems, to_change


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("originals")
    parser.add_argument("changed")
    parser.add_argument("--meta")
    parser.add_argument("--pattern", default="*.htm*")
    args = parser.parse_args()
    meta = args.meta.lower() if args.meta else None

    pages = changed_pages = to_change_pages = metas_to_empty = 0
    kinds = OrderedDict()
    bad_pages = 0
    for folder, _, files in os.walk(args.originals):
        for name in sorted(files):
            if not fnmatch.fnmatchcase(name.lower(), args.pattern.lower()):
                continue
            rel = os.path.relpath(os.path.join(folder, name), args.originals)
            with open(os.path.join(args.originals, rel), "rb") as f:
                original = f.read()
            with open(os.path.join(args.changed, rel), "rb") as f:
                changed = f.read()
            pages += 1
            changed_pages += original != changed
            problems, to_change = compare_page(original, changed, meta)
            to_change_pages += to_change > 0
            metas_to_empty += to_change
            if problems:
                bad_pages += 1
            for kind, example in problems:
                entry = kinds.setdefault(kind, [0, 0, rel + ": " + example])
                entry[0] += 1
            for kind in {k for k, _ in problems}:
                kinds[kind][1] += 1

    label = "meta name " + args.meta if args.meta else "all meta tags"
    missed = kinds.get("meta tag kept its value", [0])[0]
    print(f"{label}: {pages} pages, {changed_pages} changed by the tool, "
          f"{to_change_pages} to change by the reading, {bad_pages} with other differences; "
          f"meta tags to empty by the reading: {metas_to_empty}, left with their value: {missed}")
    for kind, (count, in_pages, example) in kinds.items():
        print(f"  {kind}: {count} in {in_pages} pages, e.g. {example}")
    return 1 if bad_pages else 0


if __name__ == "__main__":
    sys.exit(main())
