#!/usr/bin/env python3
"""Runs the HTML standard's shared tokenizer tests (html5lib-tests) that apply
to the document's reading, through a probe that lists its elements.

    tokenizer_tests.py --probe TOKEN_PROBE [--tests DIR] [--list N]

What applies: where tags, attributes, comments, raw text and CDATA begin and
end, tag names, attribute names and values (character references in values
read by the document's decoder). What does not, by design, and is left out:
  * the start states the document cannot be put in: RCDATA, RAWTEXT and
    script data without a last start tag of an element whose text is raw or
    with that of another (every other is entered by its start tag, which is
    read first and then left out of the comparison);
  * inputs with a NUL, which the document keeps where the standard replaces
    it, and lone surrogates, which a page's UTF-8 cannot hold;
  * a tag, comment or DOCTYPE cut off by the end of the input, which the
    document keeps as text where the standard drops it;
  * the fields of a DOCTYPE (only that there is one is compared) and the
    self-closing flag, which the document leaves to the tree builder.
Character references in text are not the document's to read: text is
compared with them read (decode_text below), in the states where they count.
Prints the figures (inputs, applicable cases, passes) and each failure, and
exits 1 when a case fails (77 when the tests are not there).
"""
import argparse
import glob
import html
import json
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tree_metas import CANDIDATES  # noqa: E402

RAW_OF_STATE = {
    "RCDATA state": {"title", "textarea"},
    "RAWTEXT state": {"style", "xmp", "iframe", "noembed", "noframes"},
    "Script data state": {"script"},
}
CUT_OFF = {"eof-in-tag", "eof-in-comment", "eof-in-doctype"}


def unescape_double(text):
    return re.sub(r"\\u([0-9A-Fa-f]{4})", lambda m: chr(int(m.group(1), 16)), text)


def prefix_of(state, last):
    """The text that puts the document in the state, or None."""
    if state == "Data state":
        return ""
    if state == "PLAINTEXT state":
        return "<plaintext>"
    if state == "CDATA section state":
        return "<svg><![CDATA["
    if last in RAW_OF_STATE.get(state, ()):
        return f"<{last}>"
    return None


def merge(tokens):
    out = []
    for token in tokens:
        if token[0] == "Character" and out and out[-1][0] == "Character":
            out[-1] = ["Character", out[-1][1] + token[1]]
        elif token[0] != "Character" or token[1]:
            out.append(token)
    return out


def expected_tokens(output, double):
    tokens = []
    for token in output:
        if double:
            token = [unescape_double(t) if isinstance(t, str) else
                     {unescape_double(k): unescape_double(v) for k, v in t.items()}
                     if isinstance(t, dict) else t for t in token]
        kind = token[0]
        if kind == "DOCTYPE":
            tokens.append(["DOCTYPE"])
        elif kind == "StartTag":
            tokens.append(["StartTag", token[1], token[2]])
        else:
            tokens.append(list(token[:2]))
    return merge(tokens)


def comment_data(text):
    """The data of a comment or bogus comment the document kept as text."""
    if text.startswith("<!--"):
        body = text[4:]
        if body in (">", "->"):
            return ""
        for end in ("--!>", "-->"):
            if body.endswith(end):
                return body[:-len(end)]
        return body
    if text.startswith("<?"):
        return text[1:-1] if text.endswith(">") else text[1:]
    return text[2:-1] if text.endswith(">") else text[2:]


def decode_text(text):
    """Text with its character references read as the standard reads them in
    text (html.unescape drops the controls a numeric one may stand for)."""
    def one(match):
        ref = match.group(0)
        if not ref.startswith("&#"):
            return html.unescape(ref)
        digits = ref[3:] if ref[2:3] in ("x", "X") else ref[2:]
        digits = digits.rstrip(";")
        if not digits:
            return ref
        code = int(digits, 16 if ref[2:3] in ("x", "X") else 10)
        if code == 0 or code > 0x10FFFF or 0xD800 <= code <= 0xDFFF:
            return "\ufffd"
        return html._invalid_charrefs.get(code, chr(code))
    return re.sub(r"&(?:#[xX][0-9a-fA-F]+;?|#[0-9]+;?|[A-Za-z0-9]+;?)", one, text)


def our_tokens(elements, state, prefix):
    """The tokens of the document's elements, those of the prefix left out:
    the first element after it is the raw text of the start state, every
    other is read as in the data state."""
    tokens = []
    if prefix:
        elements = elements[1:]
    for k, (kind, fields) in enumerate(elements):
        raw = k == 0 and state != "Data state"
        if kind == "T":
            text, name = fields[0], fields[1]
            if text.startswith("/"):
                tokens.append(["EndTag", name[1:].lower()])
                continue
            attributes = {}
            for key, value in fields[2:]:
                attributes.setdefault(key.lower(), value)
            tokens.append(["StartTag", name.lower(), attributes])
        elif kind == "S":
            tokens.append(["Character", fields[0]])
        elif raw and state == "CDATA section state":
            text = fields[0][len("<![CDATA["):]
            tokens.append(["Character", text[:-3] if text.endswith("]]>") else text])
        elif raw:
            text = fields[0]
            tokens.append(["Character", decode_text(text) if state == "RCDATA state" else text])
        else:
            text = fields[0]
            if re.match(r"<!doctype", text, re.I):
                tokens.append(["DOCTYPE"])
            elif text.startswith("<![CDATA[") and prefix.startswith("<svg>"):
                tokens.append(["Character", text[9:-3] if text.endswith("]]>") else text[9:]])
            elif text == "</>":
                pass  # dropped by a browser, kept as text by the document
            elif re.match(r"<[!?/]", text) and text != "</":
                tokens.append(["Comment", comment_data(text)])
            else:
                tokens.append(["Character", decode_text(text)])
    return merge(tokens)


def run_probe(probe, texts):
    with tempfile.TemporaryDirectory(prefix="metaclear-tokenizer-") as scratch:
        files = []
        for i, text in enumerate(texts):
            path = os.path.join(scratch, f"{i}.htm")
            with open(path, "wb") as f:
                f.write(b"\xef\xbb\xbf" + text.encode("utf-8"))
            files.append(path)
        found = {}
        for start in range(0, len(files), 500):
            out = subprocess.run([probe] + files[start:start + 500], capture_output=True,
                                 check=True).stdout.decode("ascii")
            current = None
            for line in out.splitlines():
                kind, _, rest = line.partition("\t")
                if kind == "F":
                    current = found.setdefault(rest, [])
                    continue
                # Texts, and an attribute's name and value as a pair.
                fields = []
                for field in rest.split("\t"):
                    key, equals, value = field.partition("=")
                    key = bytes.fromhex(key).decode("utf-8", "surrogatepass")
                    fields.append((key, bytes.fromhex(value).decode("utf-8", "surrogatepass"))
                                  if equals else key)
                current.append((kind, fields))
        return [found.get(path, []) for path in files]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--probe", required=True)
    parser.add_argument("--tests", default=None)
    parser.add_argument("--list", type=int, default=20)
    args = parser.parse_args()
    folder = args.tests or next((c for c in CANDIDATES if os.path.isdir(c)), None)
    if folder is None or not os.path.isdir(os.path.join(folder, "tokenizer")):
        print("SKIP: the html5lib tests are not here")
        return 77
    inputs = 0
    cases, left_out = [], {}
    for path in sorted(glob.glob(os.path.join(folder, "tokenizer", "*.test"))):
        with open(path, encoding="utf-8") as f:
            tests = json.load(f).get("tests", [])
        for test in tests:
            inputs += 1
            double = test.get("doubleEscaped", False)
            text = unescape_double(test["input"]) if double else test["input"]
            text = text.replace("\r\n", "\n").replace("\r", "\n")
            codes = {e["code"] for e in test.get("errors", []) if isinstance(e, dict)}
            for state in test.get("initialStates", ["Data state"]):
                why = None
                prefix = prefix_of(state, test.get("lastStartTag"))
                if prefix is None:
                    why = "a start state the document cannot be put in"
                elif "\0" in text or re.search(r"[\ud800-\udfff]", text):
                    why = "a NUL or a lone surrogate"
                elif codes & CUT_OFF:
                    why = "a construct cut off by the end of the input"
                if why:
                    left_out[why] = left_out.get(why, 0) + 1
                    continue
                label = f"{os.path.basename(path)}: {test['description']} ({state})"
                cases.append((label, state, prefix, text,
                              expected_tokens(test["output"], double)))
    found = run_probe(args.probe, [prefix + text for _, _, prefix, text, _ in cases])
    failures = []
    for (label, state, prefix, text, want), elements in zip(cases, found):
        have = our_tokens(elements, state, prefix)
        if have != want:
            failures.append((label, text, want, have))
    print(f"{inputs} inputs, {len(cases) + sum(left_out.values())} cases (an input in each "
          f"start state); {len(cases)} apply, {len(cases) - len(failures)} pass, "
          f"{len(failures)} fail; left out: "
          + ", ".join(f"{n} {why}" for why, n in sorted(left_out.items())))
    for label, text, want, have in failures[:args.list]:
        print(f"FAIL {label}: {text[:80]!r}\n  want {json.dumps(want)[:300]}\n"
              f"  have {json.dumps(have)[:300]}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
