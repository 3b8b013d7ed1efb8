#!/usr/bin/env python3
"""A walk down a tree holds each folder's name once, not the whole path at
every level: 2,000 levels of 255-byte names (a path of half a megabyte, as a
user who owns a subtree can make one under a run of root) are walked within
256 MiB of address space, where a path at every level took a gigabyte. It
holds each folder on the way open, 2,000 descriptors, where an ordinary
user's soft limit is 1,024: the tool raises it to the hard limit.

    deep_walk.py --exe METACLEAR
"""
import argparse
import os
import resource
import subprocess
import sys
import tempfile

LEVELS = 2000
NAME = "d" * 255
LIMIT = 256 << 20


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    args = parser.parse_args()
    exe = os.path.realpath(args.exe)
    with open(exe, "rb") as f:
        if b"__asan_init" in f.read():
            print("SKIP: AddressSanitizer reserves more address space than the limit")
            return 77
    top = tempfile.mkdtemp(prefix="metaclear-deep-")
    try:
        folder = os.open(top, os.O_RDONLY | os.O_DIRECTORY)
        for _ in range(LEVELS):
            os.mkdir(NAME, dir_fd=folder)
            inner = os.open(NAME, os.O_RDONLY | os.O_DIRECTORY, dir_fd=folder)
            os.close(folder)
            folder = inner
        page = os.open("seite.htm", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=folder)
        os.write(page, b'<meta name="a" content="x">\n')
        os.close(page)

        _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if hard != resource.RLIM_INFINITY and hard < LEVELS + 100:
            print(f"SKIP: the hard limit of open files, {hard}, is below the depth")
            return 77

        def limit():
            resource.setrlimit(resource.RLIMIT_AS, (LIMIT, LIMIT))
            resource.setrlimit(resource.RLIMIT_NOFILE, (1024, hard))

        done = subprocess.run([exe, "*.htm", "/V", "/Ffehler"], cwd=top,
                              stdin=subprocess.DEVNULL, capture_output=True,
                              env=dict(os.environ, LC_ALL="C.UTF-8"), preexec_fn=limit,
                              timeout=120)
        summary = done.stdout.rstrip(b"\r\n").split(b"\r\n")[-1]
        page = os.open("seite.htm", os.O_RDONLY, dir_fd=folder)
        emptied = os.read(page, 100)
        os.close(page)
        os.close(folder)
        problems = []
        if done.returncode != 0:
            problems.append(f"exit status {done.returncode}")
        if summary != "Dateien: 1,  Geändert: 1,  Fehler: 0".encode():
            problems.append(f"the run ended with {summary[-200:]!r}")
        if emptied != b'<meta name="a" content="">\n':
            problems.append(f"the page holds {emptied!r}")
        if problems:
            print("FAIL: " + "; ".join(problems))
            return 1
        print("PASS")
        return 0
    finally:
        # rm walks a tree this deep without running out of stack or descriptors.
        subprocess.run(["rm", "-rf", top], check=False)


if __name__ == "__main__":
    sys.exit(main())
