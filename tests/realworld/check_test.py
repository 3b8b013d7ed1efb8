#!/usr/bin/env python3
"""The real-page check's own reading of what may change in a page."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check  # noqa: E402


class ComparePage(unittest.TestCase):
    def problems(self, original, changed, meta=None):
        return [kind for kind, _ in check.compare_page(original, changed, meta)[0]]

    def test_what_may_change_and_what_may_not(self):
        cases = [
            ("emptied", b'<meta name=a content="x">', b'<meta name=a content="">', []),
            # Each of HTML's blanks between attributes may become one space.
            ("a form feed between attributes", b'<meta\fname=a\fcontent="x">',
             b'<meta name=a content="">', []),
            ("a tab and a line break", b'<meta\tname=a\r\n content="x">',
             b'<meta name=a content="">', []),
            ("a meta without content gains one", b"<meta name=a>", b'<meta name=a content="">',
             []),
            ("a bare content written in its place", b"<meta name=a content>",
             b'<meta name=a content="">', []),
            ("a value kept", b'<meta name=a content="x">', b'<meta name=a content="x">',
             ["meta tag kept its value"]),
            ("another attribute changed", b'<meta name=a content="x">',
             b'<meta name=b content="">', ["meta tag changed beyond its value"]),
            ("a backspace dropped", b'<meta name=a \b content="x">',
             b'<meta name=a content="">', ["meta tag changed beyond its value"]),
            ("a text changed", b'<p>a</p><meta content="x">', b'<p>b</p><meta content="">',
             ["text changed"]),
        ]
        for what, original, changed, problems in cases:
            with self.subTest(what):
                self.assertEqual(self.problems(original, changed), problems)


if __name__ == "__main__":
    unittest.main()
