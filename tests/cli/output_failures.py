#!/usr/bin/env python3
"""Standard output that cannot be written ends the run: no page is changed
after the line that was lost, the failures so far reach the error file, one
line on standard error says why, and the exit status is 1.

    output_failures.py --exe METACLEAR [--emulator wine]
"""
import argparse
import errno
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import unittest

PAGE = b'<meta name="description" content="Hallo">\n'
EMPTIED = b'<meta name="description" content="">\n'
args = None


class OutputFailures(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="metaclear-output-")
        for i in range(10):
            with open(os.path.join(self.folder, f"{i}.htm"), "wb") as f:
                f.write(PAGE)

    def tearDown(self):
        shutil.rmtree(self.folder)

    def run_tool(self, stdout, limit=None):
        emulator = [part for part in args.emulator.split(";") if part]
        env = dict(os.environ, LC_ALL="C.UTF-8", WINEDEBUG="-all")
        preexec = None
        if limit is not None:
            preexec = lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
        done = subprocess.run(emulator + [args.exe, "*.htm", "/Ffehler.txt"], cwd=self.folder,
                              stdin=subprocess.DEVNULL, stdout=stdout, stderr=subprocess.PIPE,
                              env=env, preexec_fn=preexec, timeout=120)
        return done.returncode, done.stderr

    def page(self, name):
        with open(os.path.join(self.folder, name), "rb") as f:
            return f.read()

    def expect_reason(self, stderr, code, before=b""):
        """before: the reasons of the pages that failed first (POSIX)."""
        prefix = b"metaclear: Standardausgabe: "
        if not args.emulator:
            self.assertEqual(stderr, before + prefix + os.strerror(code).encode() + b"\r\n")
            return
        # Wine's own words for the reason; it may say things of its own before.
        line = stderr.splitlines()[-1] if stderr else b""
        self.assertTrue(line.startswith(prefix) and len(line) > len(prefix), stderr)

    def expect_nothing_changed(self):
        for i in range(10):
            self.assertEqual(self.page(f"{i}.htm"), PAGE, i)
        self.assertFalse(os.path.exists(os.path.join(self.folder, "fehler.txt")))

    def test_a_full_disk(self):
        with open("/dev/full", "wb") as full:
            status, stderr = self.run_tool(full)
        self.assertEqual(status, 1)
        self.expect_reason(stderr, errno.ENOSPC)
        self.expect_nothing_changed()

    def test_a_reader_that_went_away(self):
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            status, stderr = self.run_tool(write_end)
        finally:
            os.close(write_end)
        self.assertEqual(status, 1)
        self.expect_reason(stderr, errno.EPIPE)
        self.expect_nothing_changed()

    def test_a_log_that_fills_its_disk_in_the_middle(self):
        if args.emulator:
            self.skipTest("Wine does not ignore a file-size limit's signal")
        # The limit lets the first lines through, cuts the output in the middle
        # of the run, and makes the save of the large page 3.htm fail before.
        limit = 300 + 5 * len(f'Bearbeite: "{self.folder}/0.htm"...Geändert!\r\n'.encode())
        with open(os.path.join(self.folder, "3.htm"), "wb") as f:
            f.write(PAGE + b" " * 2000)
        log = os.path.join(self.folder + "-log")
        with open(log, "wb") as out:
            status, stderr = self.run_tool(out, limit)
        with open(log, "rb") as f:
            shown = f.read()
        os.remove(log)
        self.assertEqual(status, 1)
        page = f'metaclear: "{self.folder}/3.htm": {os.strerror(errno.EFBIG)}\r\n'.encode()
        self.expect_reason(stderr, errno.EFBIG, page)
        self.assertEqual(len(shown), limit)
        cut = False
        for i in range(10):
            line = f'Bearbeite: "{self.folder}/{i}.htm"...'.encode()
            changed = line + "Geändert!".encode() in shown
            if i == 3:
                self.assertIn(line + b"Fehler!", shown)
            elif not cut:
                # The last line begun may have lost its end: the page was saved
                # or not, but nothing after it was.
                cut = not changed
            else:
                self.assertEqual(self.page(f"{i}.htm"), PAGE, i)
            if changed:
                self.assertEqual(self.page(f"{i}.htm"), EMPTIED, i)
        self.assertTrue(cut, "the output was not cut before the last page")
        with open(os.path.join(self.folder, "fehler.txt"), "rb") as f:
            self.assertEqual(f.read(), f'Fehler: "{self.folder}/3.htm"\r\n'.encode())


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--emulator", default="")
    args, rest = parser.parse_known_args()
    args.exe = os.path.realpath(args.exe)
    unittest.main(argv=[sys.argv[0]] + rest)
