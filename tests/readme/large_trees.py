#!/usr/bin/env python3
"""Runs one recipe of the README's section "Large trees" on a small tree and
checks that it leaves the tree as one /V run in the top folder does, with the
same status lines and the same counts.

The recipe is taken from README.md as it stands: the fenced sh block that uses
xargs (--recipe xargs), GNU parallel on this machine (parallel) or GNU parallel
over ssh (machines, run here with the local machine in place of the servers).
The recipes start in /srv/site; the test puts its tree there instead. Exits
with 77 (skipped) when GNU parallel is needed and missing.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cli"))
from run_case import file_tree, remove_tree  # noqa: E402

SKIP = 77
SOURCE = os.path.realpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
RECIPE_TOP = "/srv/site"
STATUS = re.compile(r'^Bearbeite: "(.*)"\.\.\.(Geändert!|Ok\.|Fehler!)$')
SUMMARY = re.compile(r"^Dateien: ([0-9.]+),  Geändert: ([0-9.]+),  Fehler: ([0-9.]+)$")
PAGE = ('<html><head>\n<meta name="description" content="{0}">\n'
        "<meta name='keywords' content='{0}, seite'>\n</head><body>{0}</body></html>\n")


def fail(message):
    print(f"FAIL: {message}")
    sys.exit(1)


def recipe(readme, which):
    with open(readme, encoding="utf-8") as f:
        text = f.read()
    parts = text.split("\n## Large trees\n", 1)
    if len(parts) != 2:
        fail("README.md has no section \"Large trees\"")
    section = parts[1].split("\n## ", 1)[0]
    blocks = re.findall(r"```sh\n(.*?)```", section, re.S)
    wanted = {
        "xargs": lambda block: "xargs" in block,
        "parallel": lambda block: "parallel" in block and " -S " not in block,
        "machines": lambda block: " -S " in block,
    }[which]
    found = [block for block in blocks if wanted(block)]
    if len(found) != 1:
        fail(f"README.md shows {len(found)} recipes of the kind {which}, expected one")
    return found[0]


def make_tree(folder):
    """examples/site, and besides what a split must get right: a hidden
    subfolder, one whose name needs quoting, a deeper one, and a link to a
    folder, which neither way enters."""
    shutil.copytree(os.path.join(SOURCE, "examples", "site"), folder, symlinks=True)
    extra = {
        ".versteckt/seite.htm": "versteckt",
        "mit 'Leer' zeichen/seite.htm": "leer",
        "ueber-uns/tief/noch tiefer/seite.html": "tief",
        "oben.html": "oben",
    }
    for name, word in extra.items():
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(PAGE.format(word))
    os.symlink("blog", os.path.join(folder, "verweis"))
    # A page that fails, in the hidden folder, whose log is hidden too: for
    # root a link of another user to root's page, for others a read-only page
    # in a read-only folder.
    if os.geteuid() == 0:
        link = os.path.join(folder, ".versteckt", "fremd.htm")
        os.symlink("seite.htm", link)
        os.lchown(link, 65534, 65534)
    else:
        locked = os.path.join(folder, ".versteckt", "gesperrt")
        os.mkdir(locked)
        with open(os.path.join(locked, "seite.htm"), "w", encoding="utf-8") as f:
            f.write(PAGE.format("gesperrt"))
        os.chmod(os.path.join(locked, "seite.htm"), 0o444)
        os.chmod(locked, 0o555)


def outcome(texts, top):
    """The status lines of all runs, sorted, with top shown as {TOP}, and the
    counts of their summaries added up, and the number of summaries."""
    lines, counts, runs = [], [0, 0, 0], 0
    for text in texts:
        for line in text.replace("\r\n", "\n").split("\n"):
            status = STATUS.match(line)
            if status:
                lines.append((status.group(1).replace(top + "/", "{TOP}/", 1), status.group(2)))
            summary = SUMMARY.match(line)
            if summary:
                runs += 1
                for i in range(3):
                    counts[i] += int(summary.group(i + 1).replace(".", ""))
    return sorted(lines), counts, runs


def run(command, cwd, home, path_folder, shell=False):
    env = dict(os.environ, LC_ALL="C.UTF-8", HOME=home, PWD=cwd,
               PATH=path_folder + os.pathsep + os.environ.get("PATH", ""))
    env.pop("XDG_STATE_HOME", None)
    done = subprocess.run(command, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=300, shell=shell)
    return done.stdout.decode("utf-8"), done.stderr.decode("utf-8", errors="backslashreplace")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--exe", required=True, help="the metaclear executable")
    parser.add_argument("--recipe", required=True, choices=("xargs", "parallel", "machines"))
    args = parser.parse_args()

    script = recipe(os.path.join(SOURCE, "README.md"), args.recipe)
    if "parallel" in script and not shutil.which("parallel"):
        print("SKIP: GNU parallel is not installed")
        sys.exit(SKIP)
    if args.recipe == "machines":
        # The local machine as the one server, so that no ssh is needed.
        script = re.sub(r" -S \S+", " -S 2/:", script)

    scratch = os.path.realpath(tempfile.mkdtemp(prefix="metaclear-large-trees-"))
    try:
        bin_folder = os.path.join(scratch, "bin")
        os.mkdir(bin_folder)
        os.symlink(os.path.realpath(args.exe), os.path.join(bin_folder, "metaclear"))
        one, split = os.path.join(scratch, "ein-lauf"), os.path.join(scratch, "geteilt")
        make_tree(one)
        make_tree(split)
        for home in ("heim-ein-lauf", "heim-geteilt"):
            os.mkdir(os.path.join(scratch, home))

        one_out, _ = run([os.path.realpath(args.exe), "*.htm*", "/V"], one,
                         os.path.join(scratch, "heim-ein-lauf"), bin_folder)
        split_home = os.path.join(scratch, "heim-geteilt")
        # The runs, and apart from them the recipe's last step, if it is the
        # look for what failed, so that its lines are not taken for the runs'.
        steps = script.replace(RECIPE_TOP, split).rstrip("\n").split("\n")
        look = steps.pop() if steps[-1].startswith("grep ") else None
        split_out, split_err = run("\n".join(steps) + "\n", scratch, split_home, bin_folder,
                                   shell=True)
        looked, look_err = run(look, scratch, split_home, bin_folder, shell=True) if look else ("", "")
        logs = []
        log_folder = os.path.join(split_home, "metaclear-logs")
        if os.path.isdir(log_folder):
            for name in sorted(os.listdir(log_folder)):
                with open(os.path.join(log_folder, name), encoding="utf-8") as f:
                    logs.append(f.read())

        one_lines, one_counts, _ = outcome([one_out], one)
        split_lines, split_counts, split_runs = outcome([split_out] + logs, split)
        problems = []
        if one_counts[1] == 0:
            problems.append("one /V run changed nothing: the tree tests nothing")
        # The top folder, and each subfolder but the link: blog, ueber-uns,
        # .versteckt and "mit 'Leer' zeichen".
        if split_runs != 5:
            problems.append(f"the recipe made {split_runs} runs, expected 5")
        if split_lines != one_lines:
            problems.append(f"status lines differ:\n  one run: {one_lines}\n  recipe:  {split_lines}")
        if split_counts != one_counts:
            problems.append(f"counts differ: one run {one_counts}, recipe {split_counts}")
        if one_counts[2] == 0:
            problems.append("no page failed: the tree tests no look for failures")
        if look:
            failed_in_logs = sorted(line for text in logs for line in text.split("\n")
                                    if line.endswith("...Fehler!"))
            if sorted(looked.splitlines()) != failed_in_logs or look_err:
                problems.append(f"{look!r} shows {looked!r} {look_err!r}, "
                                f"the logs' failures are {failed_in_logs!r}")
        one_tree, split_tree = file_tree(one), file_tree(split)
        for name in sorted(set(one_tree) | set(split_tree)):
            if one_tree.get(name) != split_tree.get(name):
                problems.append(f"{name}: one run left {one_tree.get(name)!r}, "
                                f"the recipe {split_tree.get(name)!r}")
        if problems:
            print("--- recipe ---\n" + script)
            print("--- its output ---\n" + split_out + "\n".join(logs))
            print("--- its standard error ---\n" + split_err)
            fail("\n".join(problems))
    finally:
        remove_tree(scratch)
    print(f"PASS: {len(one_lines)} pages, counts {one_counts}")


if __name__ == "__main__":
    main()
