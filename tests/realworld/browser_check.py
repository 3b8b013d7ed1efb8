#!/usr/bin/env python3
"""Compares pages the tool changed with their originals as a browser reads them.

    browser_check.py ORIGINALS CHANGED [--meta NAME] [--pattern '*.htm*']
                     [--browser chromium] [--list N]

ORIGINALS and CHANGED are two trees with the same pages, as check.py takes
them. Every page and its changed copy are parsed by a real browser (headless
Chromium, DOMParser: scripting off, so NOSCRIPT holds tags), and the DOM of the
changed page must equal the DOM of the original after the browser's own
emptying of the metas to empty: every HTML meta element (template contents
included), or those whose name is NAME in lower case, has its content
attribute set to "" (added at the end when it had none). Text, comments,
elements, namespaces and attributes in order are compared; nothing of the
tool's code is used. Prints the figures and exits 1 when a page differs.
"""
import argparse
import fnmatch
import html
import json
import os
import subprocess
import sys
import tempfile

# The page's text as the tool reads it: by its byte-order mark, UTF-8 without.
BOMS = ((b"\xef\xbb\xbf", "utf-8"), (b"\xff\xfe", "utf-16-le"), (b"\xfe\xff", "utf-16-be"))

HARNESS = """<!DOCTYPE html><meta charset="utf-8"><body><pre id="out"></pre><script>
const pages = %s;
const metaName = %s;
const HTML = "http://www.w3.org/1999/xhtml";
function each(node, visit) {
  for (let child = node.firstChild; child; child = child.nextSibling) {
    visit(child);
    if (child.nodeType === 1) {
      if (child.namespaceURI === HTML && child.localName === "template") each(child.content, visit);
      each(child, visit);
    }
  }
}
function serialize(doc) {
  const out = [];
  const walk = (node, depth) => {
    for (let child = node.firstChild; child; child = child.nextSibling) {
      const pad = " ".repeat(depth);
      if (child.nodeType === 1) {
        let line = pad + "<" + child.namespaceURI + " " + child.localName;
        for (const a of child.attributes) {
          line += " " + (a.namespaceURI || "") + ":" + a.name + "=" + JSON.stringify(a.value);
        }
        out.push(line + ">");
        if (child.namespaceURI === HTML && child.localName === "template") {
          out.push(pad + " #content");
          walk(child.content, depth + 2);
        }
        walk(child, depth + 1);
      } else if (child.nodeType === 3) {
        out.push(pad + JSON.stringify(child.data));
      } else if (child.nodeType === 8) {
        out.push(pad + "<!--" + JSON.stringify(child.data));
      } else if (child.nodeType === 10) {
        out.push(pad + "<!DOCTYPE " + JSON.stringify([child.name, child.publicId, child.systemId]));
      } else {
        out.push(pad + "?" + child.nodeType);
      }
    }
  };
  walk(doc, 0);
  return out;
}
const results = [];
const parser = new DOMParser();
for (const [original, changed] of pages) {
  const want = parser.parseFromString(original, "text/html");
  let emptied = 0;
  each(want, (node) => {
    if (node.nodeType !== 1 || node.namespaceURI !== HTML || node.localName !== "meta") return;
    if (metaName && (node.getAttribute("name") || "").toLowerCase() !== metaName) return;
    node.setAttribute("content", "");
    ++emptied;
  });
  const a = serialize(want), b = serialize(parser.parseFromString(changed, "text/html"));
  let k = 0;
  while (k < a.length && k < b.length && a[k] === b[k]) ++k;
  results.push(k === a.length && k === b.length
                   ? {emptied}
                   : {emptied, line: k, want: a[k] || "(end)", have: b[k] || "(end)"});
}
document.getElementById("out").textContent = "\\n@@RESULTS@@" + JSON.stringify(results) + "@@END@@\\n";
</script>
"""


def read_page(path):
    with open(path, "rb") as f:
        data = f.read()
    for bom, encoding in BOMS:
        if data.startswith(bom):
            return data[len(bom):].decode(encoding, "replace")
    return data.decode("utf-8", "replace")


def run_batch(browser, scratch, batch, meta):
    harness = os.path.join(scratch, "harness.html")
    with open(harness, "w", encoding="utf-8") as f:
        # No "<" in the script's text, where "</script" would end it.
        texts = json.dumps([[a, b] for _, a, b in batch]).replace("<", "\\u003c")
        f.write(HARNESS % (texts, json.dumps(meta).replace("<", "\\u003c")))
    done = subprocess.run([browser, "--headless", "--no-sandbox", "--disable-gpu",
                           "--user-data-dir=" + os.path.join(scratch, "profile"),
                           "--dump-dom", "file://" + harness],
                          capture_output=True, timeout=600)
    out = done.stdout.decode("utf-8", "replace")
    start, end = out.find("@@RESULTS@@"), out.find("@@END@@")
    if start < 0 or end < 0:
        raise RuntimeError(f"{browser} gave no results (status {done.returncode}): "
                           f"{done.stderr.decode('utf-8', 'replace')[-400:]}")
    return json.loads(html.unescape(out[start + len("@@RESULTS@@"):end]))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("originals")
    parser.add_argument("changed")
    parser.add_argument("--meta", default="")
    parser.add_argument("--pattern", default="*.htm*")
    parser.add_argument("--browser", default="chromium")
    parser.add_argument("--list", type=int, default=10)
    args = parser.parse_args()
    pages = []
    for folder, _, files in os.walk(args.originals):
        for name in sorted(files):
            if fnmatch.fnmatch(name.lower(), args.pattern.lower()):
                path = os.path.join(folder, name)
                pages.append(os.path.relpath(path, args.originals))
    pages.sort()
    differing, emptied, changed_pages = [], 0, 0
    with tempfile.TemporaryDirectory(prefix="metaclear-browser-") as scratch:
        batch, size = [], 0
        batches = []
        for page in pages:
            a = read_page(os.path.join(args.originals, page))
            b = read_page(os.path.join(args.changed, page))
            batch.append((page, a, b))
            size += len(a) + len(b)
            if size > 16 * 1024 * 1024:
                batches.append(batch)
                batch, size = [], 0
        if batch:
            batches.append(batch)
        for batch in batches:
            for (page, a, b), result in zip(batch, run_batch(args.browser, scratch, batch,
                                                             args.meta.lower())):
                emptied += result["emptied"]
                changed_pages += a != b
                if "line" in result:
                    differing.append((page, result))
    print(f"browser: {len(pages)} pages, {changed_pages} changed, {emptied} metas to empty, "
          f"{len(differing)} pages whose DOM differs")
    for page, result in differing[:args.list]:
        print(f"  {page}: DOM line {result['line']}: want {result['want'][:160]} "
              f"have {result['have'][:160]}")
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main())
