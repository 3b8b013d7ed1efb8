#!/usr/bin/env python3
"""Runs one golden-transcript case of the metaclear command line.

A case folder holds:
  args.txt             the arguments, one per line (UTF-8); each line is one argv
                       entry exactly as it stands, blanks included; an empty file
                       means no argument.
  expected-output.txt  the console output byte for byte (stored UTF-8, CR LF as
                       printed), with the placeholders {PROG} (program file name),
                       {PLATFORM} (banner platform word), {EXEDIR} and {CWD} (the
                       executable's folder and the scratch folder as the tool
                       shows them, with a trailing delimiter).
  input/               optional: copied into a fresh scratch folder, which is the
                       tool's working folder.
  expected-files/      optional: the scratch folder's files after the run.
  platforms            optional: the platforms the case applies to (posix, win32);
                       default both. On another platform the case is skipped.
  remove-working-folder
                       optional marker (posix only): the scratch folder is removed
                       before the tool starts inside it; the tool then knows its
                       working folder only from $PWD.

The tool runs with standard input from /dev/null. It must end with status 0 and
write the expected bytes (UTF-8 on posix, code page 1252 under Wine) to standard
output, never a BEL; on posix standard error must stay empty (under Wine it may
hold Wine's own messages).
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

SKIP = 77  # SKIP_RETURN_CODE of the cli tests
PLATFORMS = ("posix", "win32")
ENCODING = {"posix": "utf-8", "win32": "cp1252"}
BANNER_PLATFORM = {"posix": "Linux", "win32": "Win64"}
TIMEOUT_SECONDS = 120  # the first Wine start of a session can be slow


def fail(message):
    print(f"FAIL: {message}")
    sys.exit(1)


def read_arguments(path):
    with open(path, "rb") as f:
        text = f.read().decode("utf-8")
    if text == "":
        return []
    lines = text.split("\n")
    if lines[-1] == "":
        lines.pop()
    return [line[:-1] if line.endswith("\r") else line for line in lines]


def read_platforms(case):
    path = os.path.join(case, "platforms")
    if not os.path.exists(path):
        return PLATFORMS
    with open(path, encoding="utf-8") as f:
        words = f.read().split()
    unknown = [w for w in words if w not in PLATFORMS]
    if unknown or not words:
        fail(f"{path}: expected some of {PLATFORMS}, found {words}")
    return words


def shown_folder(platform, unix_path):
    """A folder as the tool prints it: Wine maps / to drive Z:."""
    if platform == "win32":
        return "Z:" + unix_path.replace("/", "\\") + "\\"
    return unix_path + "/"


def file_tree(root):
    """Relative path (with /) -> bytes of every file below root."""
    tree = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                tree[os.path.relpath(path, root).replace(os.sep, "/")] = f.read()
    return tree


def print_text(title, data, encoding):
    print(f"--- {title} ({len(data)} bytes) ---")
    for line in data.splitlines(keepends=True):
        print(repr(line.decode(encoding, errors="backslashreplace")))


def compare_output(expected, actual, encoding):
    if expected == actual:
        return
    expected_lines = expected.splitlines(keepends=True)
    actual_lines = actual.splitlines(keepends=True)
    first = next((i for i, (e, a) in enumerate(zip(expected_lines, actual_lines)) if e != a),
                 min(len(expected_lines), len(actual_lines)))
    print(f"FAIL: standard output differs from line {first + 1} on")
    print_text("expected", expected, encoding)
    print_text("actual", actual, encoding)
    sys.exit(1)


def run(args, case, scratch):
    exe = os.path.realpath(args.exe)
    emulator = [part for part in args.emulator.split(";") if part]
    # The locale decides how Wine decodes the arguments and which ANSI code page
    # it uses (1252 for C.UTF-8).
    env = dict(os.environ, LC_ALL="C.UTF-8")
    if emulator:
        env["WINEDEBUG"] = "-all"
    remove_working_folder = os.path.exists(os.path.join(case, "remove-working-folder"))
    if remove_working_folder and args.platform != "posix":
        fail("remove-working-folder needs --platform posix")

    input_folder = os.path.join(case, "input")
    if os.path.isdir(input_folder):
        shutil.copytree(input_folder, scratch, dirs_exist_ok=True)
    env["PWD"] = scratch

    command = emulator + [exe] + read_arguments(os.path.join(case, "args.txt"))
    # Files rather than pipes: a wineserver started by this run inherits them and
    # lingers for seconds, and a pipe would only see its end then.
    with tempfile.TemporaryFile() as stdout_file, tempfile.TemporaryFile() as stderr_file:
        options = dict(stdin=subprocess.DEVNULL, stdout=stdout_file, stderr=stderr_file, env=env,
                       timeout=TIMEOUT_SECONDS)
        if not emulator:
            # Without a controlling terminal the tool's beeps stay silent here.
            options["start_new_session"] = True
        previous = os.getcwd()
        try:
            if remove_working_folder:
                # The child inherits a working folder that no longer exists.
                os.chdir(scratch)
                os.rmdir(scratch)
            else:
                options["cwd"] = scratch
            status = subprocess.run(command, **options).returncode
        except subprocess.TimeoutExpired:
            fail(f"no end after {TIMEOUT_SECONDS} seconds")
        finally:
            os.chdir(previous)
        stdout_file.seek(0)
        stdout = stdout_file.read()
        stderr_file.seek(0)
        stderr = stderr_file.read()

    encoding = ENCODING[args.platform]
    with open(os.path.join(case, "expected-output.txt"), "rb") as f:
        template = f.read().decode("utf-8")
    expected_text = (template.replace("{PROG}", os.path.basename(exe))
                     .replace("{PLATFORM}", BANNER_PLATFORM[args.platform])
                     .replace("{EXEDIR}", shown_folder(args.platform, os.path.dirname(exe)))
                     .replace("{CWD}", shown_folder(args.platform, scratch)))
    expected = expected_text.encode(encoding)

    problems = []
    if status != 0:
        problems.append(f"exit status {status}, expected 0")
    if b"\x07" in stdout:
        problems.append("standard output holds a BEL")
    if args.platform == "posix" and stderr:
        problems.append("standard error is not empty:\n"
                        + stderr.decode("utf-8", errors="backslashreplace"))
    if problems:
        print_text("actual", stdout, encoding)
        fail("; ".join(problems))
    compare_output(expected, stdout, encoding)

    expected_files = os.path.join(case, "expected-files")
    if os.path.isdir(expected_files):
        want, have = file_tree(expected_files), file_tree(scratch)
        if want != have:
            for name in sorted(set(want) | set(have)):
                if want.get(name) != have.get(name):
                    print(f"{name}: expected {want.get(name)!r}, found {have.get(name)!r}")
            fail("the files after the run differ from expected-files/")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--platform", choices=PLATFORMS, required=True)
    parser.add_argument("--exe", required=True, help="the metaclear executable")
    parser.add_argument("--emulator", default="", help="runs the executable (wine), or empty")
    parser.add_argument("--keep", action="store_true", help="keep the scratch folder")
    parser.add_argument("case", help="the case folder")
    args = parser.parse_args()

    case = os.path.abspath(args.case)
    if args.platform not in read_platforms(case):
        print(f"SKIP: {os.path.basename(case)} does not apply to {args.platform}")
        sys.exit(SKIP)

    scratch = os.path.realpath(tempfile.mkdtemp(prefix="metaclear-cli-"))
    try:
        run(args, case, scratch)
    finally:
        if args.keep:
            print(f"scratch folder: {scratch}")
        else:
            shutil.rmtree(scratch, ignore_errors=True)
    print("PASS")


if __name__ == "__main__":
    main()
