#!/usr/bin/env python3
"""Checks run.sh, the README's first command, and the lists of what it and
test.sh install.

  --refusals  run.sh refuses, with one line and status 2, to start the tool in
              the repository's tree or with /V above it, and starts it
              elsewhere. It runs from a copy of run.sh and scripts/ in a
              scratch repository, with cmake and the tool replaced by stubs
              that say where and how they were started, so that a refusal
              that fails can change nothing.
  --example   ./run.sh --example, in this repository: it builds the tool,
              copies examples/site to a new folder and runs the tool there,
              and the two streams show exactly what the README's first run
              shows; the repository's examples stay as they were.
  --packages  the README names exactly the packages that run.sh and test.sh
              install (scripts/setup.sh).
"""

import argparse
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cli"))
from run_case import file_tree, remove_tree  # noqa: E402

SOURCE = os.path.realpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
STUB = """#!/bin/sh
echo "$(basename "$0") in $(pwd -P):$(printf ' [%s]' "$@")" >> "$STUB_LOG"
"""


def fail(message):
    print(f"FAIL: {message}")
    sys.exit(1)


def write_stub(path):
    with open(path, "w", encoding="utf-8") as f:
        f.write(STUB)
    os.chmod(path, 0o755)


def fake_repository(scratch):
    """scratch/oben/repo: run.sh and scripts/ of this repository, the example
    site, a built tool that is a stub, and a stub cmake on the PATH."""
    repo = os.path.join(scratch, "oben", "repo")
    os.makedirs(os.path.join(repo, "build", "tool"))
    shutil.copy2(os.path.join(SOURCE, "run.sh"), repo)
    shutil.copytree(os.path.join(SOURCE, "scripts"), os.path.join(repo, "scripts"))
    shutil.copytree(os.path.join(SOURCE, "examples"), os.path.join(repo, "examples"))
    open(os.path.join(repo, "build", "tool", "build.ninja"), "w").close()
    write_stub(os.path.join(repo, "build", "tool", "metaclear"))
    stubs = os.path.join(scratch, "stubs")
    os.mkdir(stubs)
    write_stub(os.path.join(stubs, "cmake"))
    os.mkdir(os.path.join(scratch, "woanders"))
    os.symlink(repo, os.path.join(scratch, "verweis"))
    return repo, stubs


def refusals():
    scratch = os.path.realpath(tempfile.mkdtemp(prefix="metaclear-run-sh-"))
    try:
        repo, stubs = fake_repository(scratch)
        log = os.path.join(scratch, "stubs.log")
        env = dict(os.environ, STUB_LOG=log, PATH=stubs + os.pathsep + os.environ["PATH"])
        run_sh = os.path.join(repo, "run.sh")
        refused = [
            ("the repository", repo, ["*.htm", "keywords", "/V"]),
            ("a folder in it", os.path.join(repo, "examples", "site"), ["*.htm*"]),
            ("the repository through a link", os.path.join(scratch, "verweis"), ["*.htm"]),
            ("/V above it", os.path.join(scratch, "oben"), ["*.htm", "/V"]),
            ("/v inside a word above it", scratch, ["*.htm", "/v/Ffehler"]),
            ("-r above it", scratch, ["-r", "*.htm"]),
            ("-C into it", os.path.join(scratch, "woanders"), ["-C", repo, "*.htm"]),
            ("-C above it with -r in a cluster", os.path.join(scratch, "woanders"),
             ["*.htm", "-rC", os.path.join(scratch, "oben")]),
            ("--directory= into it", scratch, ["--directory=oben/repo/examples", "*.htm"]),
            ("a path into it after --", os.path.join(scratch, "woanders"),
             ["--", "../oben/repo/examples/site/*.htm"]),
        ]
        started = [
            ("a folder beside it", os.path.join(scratch, "woanders"), ["*.htm", "/V"],
             "woanders"),
            ("above it without /V", os.path.join(scratch, "oben"), ["*.htm", "keywords"], "oben"),
            ("a / that is no /V above it", scratch, ["*.htm", "/Fv"], ""),
            ("-C beside it with -r, and -f's value skipped", scratch,
             ["-f", "-C", "-rC", "woanders", "*.htm"], ""),
        ]
        problems = []
        for name, cwd, args in refused:
            before = file_tree(os.path.join(scratch, "oben"))
            if os.path.exists(log):
                os.remove(log)
            done = subprocess.run([run_sh] + args, cwd=cwd, env=dict(env, PWD=cwd),
                                  stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
            err = done.stderr.decode("utf-8", errors="backslashreplace")
            if done.returncode != 2 or done.stdout or not re.fullmatch(r"run\.sh: [^\n]*\n", err) \
                    or "./run.sh --example" not in err:
                problems.append(f"{name}: status {done.returncode}, output {done.stdout!r}, "
                                f"error {err!r}; expected status 2 and one line")
            if os.path.exists(log):
                with open(log, encoding="utf-8") as f:
                    problems.append(f"{name}: refused, but started {f.read()!r}")
            if file_tree(os.path.join(scratch, "oben")) != before:
                problems.append(f"{name}: the tree changed")
        for name, cwd, args, where in started:
            if os.path.exists(log):
                os.remove(log)
            done = subprocess.run([run_sh] + args, cwd=cwd, env=dict(env, PWD=cwd),
                                  stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
            shown = open(log, encoding="utf-8").read() if os.path.exists(log) else ""
            tool = f"metaclear in {os.path.join(scratch, where).rstrip('/')}:" + \
                "".join(f" [{arg}]" for arg in args) + "\n"
            if done.returncode != 0 or not shown.endswith(tool):
                problems.append(f"{name}: status {done.returncode}, "
                                f"error {done.stderr!r}, started {shown!r}; expected {tool!r}")
        if problems:
            fail("\n".join(problems))
    finally:
        remove_tree(scratch)
    print(f"PASS: {len(refused)} refusals, {len(started)} runs")


def first_run_transcript():
    with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
        text = f.read()
    section = text.split("\n## A first run\n", 1)[1].split("\n## ", 1)[0]
    blocks = re.findall(r"```text\n(.*?)```", section, re.S)
    if not blocks:
        fail("README.md's first run shows no transcript")
    return blocks[0]


def example():
    scratch = os.path.realpath(tempfile.mkdtemp(prefix="metaclear-example-"))
    try:
        home, temp = os.path.join(scratch, "home"), os.path.join(scratch, "tmp")
        os.mkdir(home)
        os.mkdir(temp)
        examples = file_tree(os.path.join(SOURCE, "examples"))
        env = dict(os.environ, HOME=home, TMPDIR=temp, LC_ALL="C.UTF-8", PWD=SOURCE)
        env.pop("XDG_STATE_HOME", None)
        done = subprocess.run([os.path.join(SOURCE, "run.sh"), "--example"], cwd=SOURCE, env=env,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=1200)
        # The tool ends its lines as a console does, with CR LF.
        out = done.stdout.decode("utf-8", errors="backslashreplace").replace("\r\n", "\n")
        err = done.stderr.decode("utf-8", errors="backslashreplace")
        copies = os.listdir(temp)
        if done.returncode != 0 or len(copies) != 1 or \
                not re.fullmatch(r"metaclear-site\.[A-Za-z0-9]{6}", copies[0]):
            fail(f"status {done.returncode}, copies {copies}, error:\n{err}\noutput:\n{out}")
        copy = os.path.join(temp, copies[0])
        shown = first_run_transcript().replace("/tmp/metaclear-site.q8Zk3F", copy)
        # The home first: the repository may lie in it.
        shown = shown.replace("/home/erika", home).replace("/path/to/", SOURCE + "/")
        if err + out != shown:
            fail(f"the README shows:\n{shown}\nrun.sh --example showed:\n{err}{out}")
        if file_tree(os.path.join(SOURCE, "examples")) != examples:
            fail("examples/ changed")
        site = file_tree(copy)
        changed = sorted(name for name, entry in file_tree(
            os.path.join(SOURCE, "examples", "site")).items() if site.get(name) != entry)
        expected = ["blog/.entwurf.htm", "blog/2026/erster-eintrag.htm", "index.htm",
                    "ueber-uns/kontakt.html", "ueber-uns/team.htm"]
        if changed != expected:
            fail(f"the copy's changed files are {changed}, expected {expected}")
        mode = stat.S_IMODE(os.stat(copy).st_mode)
        if mode & 0o077:
            fail(f"the copy's folder is open to others: {oct(mode)}")
    finally:
        remove_tree(scratch)
    print("PASS: run.sh --example shows the README's first run")


def package_arrays():
    script = ('source scripts/setup.sh; echo "${BUILD_PACKAGES[*]}"; echo "${TEST_PACKAGES[*]}"')
    done = subprocess.run(["bash", "-c", script], cwd=SOURCE, capture_output=True, text=True,
                          check=True)
    build, test = done.stdout.splitlines()
    return build.split(), test.split()


def packages():
    build, test = package_arrays()
    with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    problems = []
    lists = {}
    for who in ("run.sh", "test.sh"):
        found = re.search(rf"`{re.escape(who)}` installs [^:]*:(.*?)\.(\s|$)", readme, re.S)
        if not found:
            problems.append(f"README.md does not say what {who} installs")
            continue
        lists[who] = re.findall(r"`([^`]+)`", found.group(1))
    if "run.sh" in lists and sorted(lists["run.sh"]) != sorted(build):
        problems.append(f"README.md: run.sh installs {lists['run.sh']}; setup.sh: {build}")
    besides = sorted(set(test) - set(build))
    if "test.sh" in lists and sorted(lists["test.sh"]) != besides:
        problems.append(f"README.md: test.sh installs besides {lists['test.sh']}; "
                        f"setup.sh: {besides}")
    for who, array in (("run.sh", "BUILD_PACKAGES"), ("test.sh", "TEST_PACKAGES")):
        with open(os.path.join(SOURCE, who), encoding="utf-8") as f:
            calls = re.findall(r"^\s*ensure_packages (.*)$", f.read(), re.M)
        if calls != [f'"${{{array}[@]}}"'] and calls != [f'"${{{array}[@]}}" || exit 1']:
            problems.append(f"{who} installs {calls}, not {array} alone")
    if problems:
        fail("\n".join(problems))
    print(f"PASS: {len(build)} packages to build, {len(besides)} more to test")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    checks = parser.add_mutually_exclusive_group(required=True)
    for check in (refusals, example, packages):
        checks.add_argument(f"--{check.__name__}", dest="check", action="store_const",
                            const=check)
    parser.parse_args().check()


if __name__ == "__main__":
    main()
