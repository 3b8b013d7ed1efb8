#!/usr/bin/env python3
r"""Runs one golden-transcript case of the metaclear command line.

A case folder holds:
  args.txt             the arguments, one per line (UTF-8); each line is one argv
                       entry exactly as it stands, blanks included; an empty file
                       means no argument.
  expected-output.txt  the console output byte for byte (stored UTF-8, CR LF as
                       printed), with the placeholders {PROG} (program file name),
                       {VERSION} (the build's version, --version), {PLATFORM}
                       (banner platform word), {EXEDIR} and {CWD} (the
                       executable's folder and the scratch folder as the tool
                       shows them, with a trailing delimiter), {SEP} (the path
                       delimiter), {HOME} (posix: the home folder the tool runs
                       with, with a trailing delimiter) and {ERRFILE} (the
                       default error file in the environment the runner gives:
                       on posix {HOME}.local/state/metaclear/metaclear.err, on
                       win32 the executable's path with .err). {EXAMPLES}
                       stands for the help's lines from its examples on, which
                       differ by platform: help-examples-PLATFORM.txt beside
                       this runner.
  expected-output-PLATFORM.txt
                       optional: used instead of expected-output.txt on that
                       platform (posix, win32).
  input/               optional: copied into a fresh scratch folder, which is the
                       tool's working folder.
  input-from           optional, instead of input/: one line, a folder given
                       relative to the case folder, copied in the same way.
  expected-files-from  optional, instead of expected-files/: one line, a folder
                       given relative to the case folder (a second run that must
                       change nothing names its own input).
  setup                optional: commands run in the scratch folder after input/
                       is copied, one a line, words split as a shell would. An
                       operand may hold Python escapes (\n, \x1b, \\) for names
                       with control characters; write it in single quotes, so
                       that the splitting keeps the backslash. Paths may be
                       longer than PATH_MAX.
                         chmod MODE PATH     octal permission bits (under Wine a
                                             file without write bits is read-only)
                         chown UID:GID PATH  (posix) numeric owner and group; a
                                             link itself gets them. Needs root:
                                             the case is skipped otherwise. In an
                                             unprivileged case the scratch folder
                                             is given to nobody right before the
                                             first chown (after the setup when
                                             there is none), so that from there
                                             on root's files stand among
                                             nobody's.
                         mkdir PATH          the folders on the way are made too
                         mkfifo PATH         (posix)
                         symlink TARGET PATH
                         link EXISTING PATH  a hard link to EXISTING (a path in
                                             the scratch folder)
                         copy SOURCE PATH    a file holding the bytes of SOURCE
                                             (a path in the case folder)
                         generate COUNT FORMAT SOURCE
                                             COUNT files named FORMAT.format(i),
                                             i = 1..COUNT, each holding the bytes
                                             of SOURCE; the folders on the way
                                             are made
                         nest COUNT NAME SOURCE PAGE
                                             COUNT folders NAME, one inside the
                                             other, and in the innermost a file
                                             PAGE holding the bytes of SOURCE
                         lock PATH           (win32) another program holds the
                                             file open without sharing while the
                                             tool runs (--holder)
  expected-files/      optional: every entry of the scratch folder after the run,
                       hidden ones and those in subfolders included. Files compare
                       by their bytes, by whether the owner may write them and
                       by which of them are one file (hard links), links by
                       their target (never followed), FIFOs and folders by
                       their kind. {CWD} and {SEP} in an expected file stand
                       for what they stand for in expected-output.txt (encoded
                       as the tool writes its files).
  expected-modes       optional (posix): lines of octal permission bits, owner,
                       group (numbers) and path, words and escapes as in setup;
                       each path (a link itself, not what it leads to) must
                       have them after the run.
  expected-status      optional: the exit status (default 0), or words
                       PLATFORM=STATUS for the platforms whose status is not 0
                       ("posix=2").
  environment          optional (posix): lines NAME=VALUE, set for the tool;
                       {HOME} and {CWD} in a value stand for what they stand for
                       in expected-output.txt. On posix the tool runs with HOME
                       set to a fresh empty folder of its own and without
                       XDG_STATE_HOME, unless this file sets them.
  expected-home/       optional (posix): every entry of that home folder after
                       the run, compared as expected-files/ is; without it the
                       home folder must stay empty.
  expected-error.txt   optional (posix): standard error byte for byte, with the
                       placeholders of expected-output.txt; without it standard
                       error must stay empty.
  expected-setup       optional: commands as in setup, applied to a copy of
                       expected-files/ (or to an empty folder) before comparing;
                       for what git cannot hold or what would be a thousand
                       files.
  locale               optional (win32): one line, a locale and the Python name of
                       its ANSI code page ("ja_JP.UTF-8 cp932"): Wine runs the tool
                       in that locale (C.UTF-8 and cp1252 otherwise), and standard
                       output and the placeholders in expected files are in that
                       code page.
  platforms            optional: the platforms the case applies to (posix, win32);
                       default both. On another platform the case is skipped.
  remove-working-folder
                       optional marker (posix only): the scratch folder is removed
                       before the tool starts inside it; the tool then knows its
                       working folder only from $PWD.
  readme-shows         optional: one line, a folder. README.md at the top of the
                       source tree must show the expected output with {CWD}
                       being that folder, {EXEDIR} "/path/to/build/posix-release/",
                       {ERRFILE} "/home/erika/.local/state/metaclear/metaclear.err",
                       {PROG} "metaclear", {VERSION} the build's version and
                       {PLATFORM} "Linux", line ends as LF
                       (posix only).
  file-size-limit      optional (posix): one line, a number of bytes; the tool
                       runs with that file size limit (RLIMIT_FSIZE, as set by
                       ulimit -f) and with SIGXFSZ at its default action, as a
                       shell starts it.
  unprivileged         optional marker (posix only): the tool runs without the
                       rights of root, so that permission bits hold for it; when
                       the runner is root, as user nobody through setpriv (the
                       scratch folder and the executable's copy are given to
                       nobody). Skipped when that is not possible.

The tool runs with standard input from /dev/null. It must end with the expected
status and write the expected bytes (UTF-8 on posix, code page 1252 under Wine)
to standard output, never a BEL; on posix standard error must stay empty (under
Wine it may hold Wine's own messages).
"""

import argparse
import os
import resource
import shlex
import shutil
import stat
import subprocess
import sys
import tempfile
import threading

SKIP = 77  # SKIP_RETURN_CODE of the cli tests
PLATFORMS = ("posix", "win32")
ENCODING = {"posix": "utf-8", "win32": "cp1252"}
BANNER_PLATFORM = {"posix": "Linux", "win32": "Win64"}
TIMEOUT_SECONDS = 120  # the first Wine start of a session can be slow
HERE = os.path.dirname(os.path.abspath(__file__))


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


def read_line(path):
    with open(path, encoding="utf-8") as f:
        return f.read().strip()


def fill(template, placeholders):
    for key, value in placeholders.items():
        template = template.replace(key, value)
    return template


def check_readme(case, template, version):
    """The README's walk-through must show what this case expects."""
    readme = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")
    folder = read_line(os.path.join(case, "readme-shows"))
    shown = fill(template, {"{PROG}": "metaclear", "{VERSION}": version, "{PLATFORM}": "Linux",
                            "{EXEDIR}": "/path/to/build/posix-release/",
                            "{ERRFILE}": "/home/erika/.local/state/metaclear/metaclear.err",
                            "{CWD}": folder.rstrip("/") + "/", "{SEP}": "/"})
    with open(readme, encoding="utf-8") as f:
        text = f.read()
    if shown.replace("\r\n", "\n") not in text:
        print_text("README.md should show", shown.encode("utf-8"), "utf-8")
        fail("README.md does not show this case's output")


def shown_folder(platform, unix_path):
    """A folder as the tool prints it: Wine maps / to drive Z:."""
    if platform == "win32":
        return "Z:" + unix_path.replace("/", "\\") + "\\"
    return unix_path + "/"


def unescape(word):
    """An operand with its Python escapes (\\n, \\x1b, \\\\) turned into what they stand for."""
    return word.encode("latin-1", "backslashreplace").decode("unicode_escape")


def setup_commands(path):
    """The commands of a setup file as lists of words; none when it is missing."""
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        return [[unescape(word) for word in shlex.split(line)] for line in f if line.strip()]


def open_folder(name, dir_fd=None):
    return os.open(name, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW, dir_fd=dir_fd)


def open_parent(root, path, make):
    """A descriptor of the folder that holds path (relative to root), and the
    last part of path. Each folder is opened in the one before it, so that
    paths longer than PATH_MAX work; with make, missing folders are made."""
    parts = [part for part in path.split("/") if part not in ("", ".")] or ["."]
    fd = open_folder(root)
    try:
        for part in parts[:-1]:
            if make:
                try:
                    os.mkdir(part, dir_fd=fd)
                except FileExistsError:
                    pass
            next_fd = open_folder(part, dir_fd=fd)
            os.close(fd)
            fd = next_fd
    except BaseException:
        os.close(fd)
        raise
    return fd, parts[-1]


def write_file(root, path, data):
    fd, name = open_parent(root, path, make=True)
    try:
        file = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_NOFOLLOW, 0o644,
                       dir_fd=fd)
        with open(file, "wb") as f:
            f.write(data)
    finally:
        os.close(fd)


def read_source(case, source):
    with open(os.path.join(case, source), "rb") as f:
        return f.read()


def apply_setup(commands, case, folder, platform):
    expected_count = {"chmod": 2, "chown": 2, "mkdir": 1, "mkfifo": 1, "symlink": 2, "link": 2,
                      "copy": 2, "generate": 3, "nest": 4, "lock": 1}
    for words in commands:
        command, operands = words[0], words[1:]
        if expected_count.get(command) != len(operands):
            fail(f"setup: cannot run {words}")
        if command in ("mkfifo", "chown") and platform != "posix":
            fail(f"setup: {command} needs --platform posix")
        if command == "generate":
            count, name_format, source = int(operands[0]), operands[1], operands[2]
            data = read_source(case, source)
            for i in range(1, count + 1):
                write_file(folder, name_format.format(i), data)
            continue
        if command == "nest":
            count, name, source, page = int(operands[0]), operands[1], operands[2], operands[3]
            write_file(folder, "/".join([name] * count + [page]), read_source(case, source))
            continue
        if command == "copy":
            write_file(folder, operands[1], read_source(case, operands[0]))
            continue
        if command == "lock":
            continue  # the runner starts the holders once the folder is ready
        parent, name = open_parent(folder, operands[-1],
                                   make=command in ("mkdir", "mkfifo", "symlink", "link"))
        try:
            if command == "chmod":
                os.chmod(name, int(operands[0], 8), dir_fd=parent)
            elif command == "chown":
                uid, gid = (int(number) for number in operands[0].split(":"))
                os.chown(name, uid, gid, dir_fd=parent, follow_symlinks=False)
            elif command == "mkdir":
                try:
                    os.mkdir(name, dir_fd=parent)
                except FileExistsError:
                    pass
            elif command == "mkfifo":
                os.mkfifo(name, dir_fd=parent)
            elif command == "symlink":
                os.symlink(operands[0], name, dir_fd=parent)
            elif command == "link":
                existing_parent, existing = open_parent(folder, operands[0], make=False)
                try:
                    os.link(existing, name, src_dir_fd=existing_parent, dst_dir_fd=parent)
                finally:
                    os.close(existing_parent)
        finally:
            os.close(parent)


def grant(name, info, rights, dir_fd=None):
    """Adds rights to the mode of an entry the runner owns, where it lacks
    them; gives the mode to put back, or None."""
    if os.geteuid() == 0 or info.st_uid != os.geteuid() or info.st_mode & rights == rights:
        return None
    os.chmod(name, stat.S_IMODE(info.st_mode) | rights, dir_fd=dir_fd)
    return stat.S_IMODE(info.st_mode)


def file_tree(root):
    """Relative path (with /) -> what the entry is, for every entry below root.

    Nothing is opened but regular files (a FIFO would block), and links are
    described by their target rather than followed. Folders are walked by
    descriptor, so that paths longer than PATH_MAX work. A file with more names
    in the tree also tells the first of them. A runner that is not root reads
    what it owns but may not read (a case's unreadable page or folder) by
    granting itself the right for the time of the look."""
    folders_granted = []
    try:
        mode = grant(root, os.lstat(root), stat.S_IRUSR | stat.S_IXUSR)
        if mode is not None:
            folders_granted.append((root, mode))
        return look_at_tree(root, folders_granted)
    finally:
        for path, mode in reversed(folders_granted):
            os.chmod(path, mode)


def look_at_tree(root, folders_granted):
    tree = {}
    names_of_file = {}
    for folder, folders, names, folder_fd in os.fwalk(root):
        for name in folders:
            mode = grant(name, os.lstat(name, dir_fd=folder_fd), stat.S_IRUSR | stat.S_IXUSR,
                         dir_fd=folder_fd)
            if mode is not None:
                folders_granted.append((os.path.join(folder, name), mode))
        for name in folders + names:
            path = os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")
            info = os.lstat(name, dir_fd=folder_fd)
            if stat.S_ISLNK(info.st_mode):
                entry = ("link", os.readlink(name, dir_fd=folder_fd))
            elif stat.S_ISDIR(info.st_mode):
                entry = ("folder",)
            elif stat.S_ISFIFO(info.st_mode):
                entry = ("fifo",)
            elif stat.S_ISREG(info.st_mode):
                mode = grant(name, info, stat.S_IRUSR, dir_fd=folder_fd)
                try:
                    with open(os.open(name, os.O_RDONLY | os.O_NOFOLLOW, dir_fd=folder_fd),
                              "rb") as f:
                        data = f.read()
                finally:
                    if mode is not None:
                        os.chmod(name, mode, dir_fd=folder_fd)
                entry = ("file", data) if info.st_mode & stat.S_IWUSR else ("read-only file", data)
                names_of_file.setdefault((info.st_dev, info.st_ino), []).append(path)
            else:
                entry = ("other", stat.S_IFMT(info.st_mode))
            tree[path] = entry
    for paths in names_of_file.values():
        if len(paths) > 1:
            first = min(paths)
            for path in paths:
                tree[path] = tree[path] + (f"one file with {first}",)
    return tree


def check_modes(case, scratch):
    """The problems with the modes and owners that expected-modes names."""
    problems = []
    for words in setup_commands(os.path.join(case, "expected-modes")):
        if len(words) != 4:
            fail(f"expected-modes: cannot read {words}")
        mode, uid, gid, path = int(words[0], 8), int(words[1]), int(words[2]), words[3]
        parent, name = open_parent(scratch, path, make=False)
        try:
            info = os.lstat(name, dir_fd=parent)
        finally:
            os.close(parent)
        have = (stat.S_IMODE(info.st_mode), info.st_uid, info.st_gid)
        if have != (mode, uid, gid):
            problems.append(f"{path!r}: mode {have[0]:o}, owner {have[1]}:{have[2]}; "
                            f"expected {mode:o}, {uid}:{gid}")
    return problems


class Holders:
    """The programs that hold files locked while the tool runs."""

    def __init__(self, args, commands, scratch, env):
        self.processes = []
        names = [words[1] for words in commands if words[0] == "lock"]
        if names and (args.platform != "win32" or not args.holder):
            fail("setup: lock needs --platform win32 and --holder")
        emulator = [part for part in args.emulator.split(";") if part]
        try:
            for name in names:
                process = subprocess.Popen(emulator + [os.path.realpath(args.holder), name],
                                           cwd=scratch, env=env, stdin=subprocess.PIPE,
                                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
                self.processes.append(process)
                # The first Wine start of a session can be slow; a holder that
                # never reports makes the case fail instead of hang.
                timer = threading.Timer(TIMEOUT_SECONDS, process.kill)
                timer.start()
                line = process.stdout.readline()
                timer.cancel()
                if line.strip() != b"gesperrt":
                    fail(f"the holder could not lock {name}: {line!r}")
        except BaseException:
            self.release()
            raise

    def release(self):
        for process in self.processes:
            process.stdin.close()
            try:
                process.wait(timeout=TIMEOUT_SECONDS)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
            process.stdout.close()
        self.processes = []


def expected_tree(case, platform, placeholders, folder_name="expected-files", encoding=None):
    """The tree of expected-files/ (with expected-files-from and
    expected-setup), or of another folder of the case as it stands; the
    placeholders in encoding (the platform's by default)."""
    expected_files = os.path.join(case, folder_name)
    commands = []
    if folder_name == "expected-files":
        if os.path.exists(os.path.join(case, "expected-files-from")):
            expected_files = os.path.join(case,
                                          read_line(os.path.join(case, "expected-files-from")))
        commands = setup_commands(os.path.join(case, "expected-setup"))
    if not os.path.isdir(expected_files) and not commands:
        return None
    with tempfile.TemporaryDirectory(prefix="metaclear-expected-") as folder:
        if os.path.isdir(expected_files):
            shutil.copytree(expected_files, folder, symlinks=True, dirs_exist_ok=True)
        apply_setup(commands, case, folder, platform)
        tree = file_tree(folder)
    for name, entry in tree.items():
        if entry[0].endswith("file"):
            data = entry[1]
            for key, value in placeholders.items():
                data = data.replace(key.encode("ascii"),
                                    value.encode(encoding or ENCODING[platform]))
            tree[name] = (entry[0], data) + entry[2:]
    return tree


def unprivileged_command(scratch, home, exe):
    """The prefix that runs the tool as user nobody, with scratch and home
    given to nobody, and the executable to run; none when that is not possible
    here."""
    if os.geteuid() != 0:
        return [], exe
    setpriv = shutil.which("setpriv")
    if not setpriv:
        return None
    # The executable may sit where nobody cannot reach it: a copy beside the
    # scratch folder can be reached.
    exe_folder = scratch + "-exe"
    os.mkdir(exe_folder)
    os.chmod(exe_folder, 0o755)
    copy = os.path.join(exe_folder, os.path.basename(exe))
    shutil.copy2(exe, copy)
    for top in (scratch, home):
        os.lchown(top, 65534, 65534)
        for _, folders, names, folder_fd in os.fwalk(top):
            for name in folders + names:
                os.chown(name, 65534, 65534, dir_fd=folder_fd, follow_symlinks=False)
    return [setpriv, "--reuid=65534", "--regid=65534", "--clear-groups", "--inh-caps=-all"], copy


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


def read_locale(case, platform):
    """The locale the tool runs in and the encoding of what it writes."""
    path = os.path.join(case, "locale")
    if not os.path.exists(path):
        return "C.UTF-8", ENCODING[platform]
    if platform != "win32":
        fail("locale needs --platform win32")
    words = read_line(path).split()
    if len(words) != 2:
        fail(f"{path}: expected a locale and a code page")
    return words[0], words[1]


def read_environment(case, platform):
    """The (name, value) pairs of the case's environment file."""
    path = os.path.join(case, "environment")
    if not os.path.exists(path):
        return []
    if platform != "posix":
        fail("environment needs --platform posix")
    with open(path, encoding="utf-8") as f:
        pairs = [line.rstrip("\n").split("=", 1) for line in f if line.strip()]
    if any(len(pair) != 2 or not pair[0] for pair in pairs):
        fail(f"{path}: expected lines NAME=VALUE")
    return pairs


def run(args, case, scratch, home):
    exe = os.path.realpath(args.exe)
    emulator = [part for part in args.emulator.split(";") if part]
    # The locale decides how Wine decodes the arguments and which ANSI code page
    # it uses (1252 for C.UTF-8).
    locale, encoding = read_locale(case, args.platform)
    env = dict(os.environ, LC_ALL=locale, LANG=locale)
    if emulator:
        env["WINEDEBUG"] = "-all"
    if home:
        # The default error file goes below the home folder: one of the case's
        # own, so that no run writes into the home of whoever runs the tests.
        env["HOME"] = home
        env.pop("XDG_STATE_HOME", None)
    for name, value in read_environment(case, args.platform):
        env[name] = fill(value, {"{HOME}": home + "/", "{CWD}": scratch + "/"})
    remove_working_folder = os.path.exists(os.path.join(case, "remove-working-folder"))
    if remove_working_folder and args.platform != "posix":
        fail("remove-working-folder needs --platform posix")
    unprivileged = os.path.exists(os.path.join(case, "unprivileged"))
    if unprivileged and args.platform != "posix":
        fail("unprivileged needs --platform posix")
    size_limit = None
    if os.path.exists(os.path.join(case, "file-size-limit")):
        if args.platform != "posix":
            fail("file-size-limit needs --platform posix")
        size_limit = int(read_line(os.path.join(case, "file-size-limit")))
    if os.path.exists(os.path.join(case, "expected-modes")) and args.platform != "posix":
        fail("expected-modes needs --platform posix")

    input_folder = os.path.join(case, "input")
    if os.path.exists(os.path.join(case, "input-from")):
        input_folder = os.path.join(case, read_line(os.path.join(case, "input-from")))
        if not os.path.isdir(input_folder):
            fail(f"input-from: no folder {input_folder}")
    if os.path.isdir(input_folder):
        shutil.copytree(input_folder, scratch, symlinks=True, dirs_exist_ok=True)
    setup = setup_commands(os.path.join(case, "setup"))
    first_chown = next((i for i, words in enumerate(setup) if words[0] == "chown"), len(setup))
    gives_files_away = any(words[0] == "chown" for words in
                           setup + setup_commands(os.path.join(case, "expected-setup")))
    if gives_files_away and os.geteuid() != 0:
        print("SKIP: only root can give files to other users")
        sys.exit(SKIP)
    apply_setup(setup[:first_chown], case, scratch, args.platform)
    env["PWD"] = scratch

    prefix, run_exe = [], exe
    if unprivileged:
        found = unprivileged_command(scratch, home, exe)
        if found is None:
            print("SKIP: no way to run the tool without the rights of root here")
            sys.exit(SKIP)
        prefix, run_exe = found
    apply_setup(setup[first_chown:], case, scratch, args.platform)
    command = prefix + emulator + [run_exe] + read_arguments(os.path.join(case, "args.txt"))
    # Files rather than pipes: a wineserver started by this run inherits them and
    # lingers for seconds, and a pipe would only see its end then.
    with tempfile.TemporaryFile() as stdout_file, tempfile.TemporaryFile() as stderr_file:
        options = dict(stdin=subprocess.DEVNULL, stdout=stdout_file, stderr=stderr_file, env=env,
                       timeout=TIMEOUT_SECONDS)
        if not emulator:
            # Without a controlling terminal the tool's beeps stay silent here.
            options["start_new_session"] = True
        if size_limit is not None:
            # Python ignores SIGXFSZ; the child gets its default action back
            # (restore_signals), as a shell would start it.
            options["preexec_fn"] = lambda: resource.setrlimit(
                resource.RLIMIT_FSIZE, (size_limit, size_limit))
        previous = os.getcwd()
        holders = Holders(args, setup, scratch, env)
        try:
            if remove_working_folder:
                # The child inherits a working folder that no longer exists.
                os.chdir(scratch)
                os.rmdir(scratch)
            else:
                options["cwd"] = scratch
            status = subprocess.run(command, **options).returncode
            if emulator and status == 1 and stdout_file.tell() == 0 and stderr_file.tell() == 0:
                # Now and then Wine ends a start at once, before the program
                # runs: nothing is printed, not even the banner, nothing is
                # done. The tool itself never ends so; it is started again.
                status = subprocess.run(command, **options).returncode
        except subprocess.TimeoutExpired:
            fail(f"no end after {TIMEOUT_SECONDS} seconds")
        finally:
            holders.release()
            os.chdir(previous)
        stdout_file.seek(0)
        stdout = stdout_file.read()
        stderr_file.seek(0)
        stderr = stderr_file.read()

    output_file = os.path.join(case, f"expected-output-{args.platform}.txt")
    if not os.path.exists(output_file):
        output_file = os.path.join(case, "expected-output.txt")
    with open(output_file, "rb") as f:
        template = f.read().decode("utf-8")
    exe_folder = shown_folder(args.platform, os.path.dirname(run_exe))
    if home:
        error_file = home + "/.local/state/metaclear/metaclear.err"
    else:
        error_file = exe_folder + os.path.splitext(os.path.basename(exe))[0] + ".err"
    with open(os.path.join(HERE, f"help-examples-{args.platform}.txt"), "rb") as f:
        examples = f.read().decode("utf-8")
    # The examples first: they hold placeholders themselves.
    placeholders = {
        "{EXAMPLES}": examples,
        "{PROG}": os.path.basename(exe),
        "{VERSION}": args.version,
        "{PLATFORM}": BANNER_PLATFORM[args.platform],
        "{EXEDIR}": exe_folder,
        "{CWD}": shown_folder(args.platform, scratch),
        "{SEP}": "\\" if args.platform == "win32" else "/",
        "{HOME}": home + "/" if home else "",
        "{ERRFILE}": error_file,
    }
    expected_text = fill(template, placeholders)
    expected = expected_text.encode(encoding)

    problems = []
    wanted_status = 0
    status_file = os.path.join(case, "expected-status")
    if os.path.exists(status_file):
        with open(status_file) as f:
            words = f.read().split()
        if len(words) == 1 and "=" not in words[0]:
            wanted_status = int(words[0])
        else:
            statuses = dict(word.split("=", 1) for word in words)
            wanted_status = int(statuses.get(args.platform, "0"))
    if status != wanted_status:
        problems.append(f"exit status {status}, expected {wanted_status}")
    if b"\x07" in stdout:
        problems.append("standard output holds a BEL")
    error_file = os.path.join(case, "expected-error.txt")
    if args.platform == "posix" and os.path.exists(error_file):
        with open(error_file, "rb") as f:
            wanted_error = fill(f.read().decode("utf-8"), placeholders).encode(encoding)
        if stderr != wanted_error:
            problems.append(f"standard error is {stderr!r}, expected {wanted_error!r}")
    elif args.platform == "posix" and stderr:
        problems.append("standard error is not empty:\n"
                        + stderr.decode("utf-8", errors="backslashreplace"))
    if problems:
        print_text("actual", stdout, encoding)
        if args.platform != "posix" and stderr:
            # What Wine says when the program did not start.
            print_text("standard error", stderr, encoding)
        fail("; ".join(problems))
    compare_output(expected, stdout, encoding)
    if args.platform == "posix" and os.path.exists(os.path.join(case, "readme-shows")):
        check_readme(case, template, args.version)

    problems = check_modes(case, scratch)
    if problems:
        fail("; ".join(problems))
    file_placeholders = {k: placeholders[k] for k in ("{CWD}", "{SEP}")}
    want = expected_tree(case, args.platform, file_placeholders, encoding=encoding)
    if want is not None:
        compare_trees(want, file_tree(scratch), "expected-files/")
    if home:
        want = expected_tree(case, args.platform, file_placeholders, "expected-home") or {}
        compare_trees(want, file_tree(home), "expected-home/")
    elif os.path.isdir(os.path.join(case, "expected-home")):
        fail("expected-home needs --platform posix")


def compare_trees(want, have, expected_name):
    if want != have:
        for name in sorted(set(want) | set(have)):
            if want.get(name) != have.get(name):
                print(f"{name}: expected {want.get(name)!r}, found {have.get(name)!r}")
        fail(f"the files after the run differ from {expected_name}")


def remove_tree(root):
    """Removes a scratch folder, also one a case made unreadable or deeper than
    PATH_MAX: each folder is opened to be read only once it was given the
    rights for it."""
    if not os.path.lexists(root):
        return
    try:
        if not os.path.islink(root):
            os.chmod(root, 0o700)
    except OSError:
        pass  # what cannot be removed stays, as rmtree leaves it
    for _, folders, _, folder_fd in os.fwalk(root):
        for name in folders:
            try:
                if stat.S_ISDIR(os.lstat(name, dir_fd=folder_fd).st_mode):
                    os.chmod(name, 0o700, dir_fd=folder_fd)
            except OSError:
                pass
    shutil.rmtree(root, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--platform", choices=PLATFORMS, required=True)
    parser.add_argument("--exe", required=True, help="the metaclear executable")
    parser.add_argument("--emulator", default="", help="runs the executable (wine), or empty")
    parser.add_argument("--holder", default="", help="the program that locks a file (win32)")
    parser.add_argument("--version", required=True, help="the version the build was given")
    parser.add_argument("--keep", action="store_true", help="keep the scratch folder")
    parser.add_argument("case", help="the case folder")
    args = parser.parse_args()

    case = os.path.abspath(args.case)
    if args.platform not in read_platforms(case):
        print(f"SKIP: {os.path.basename(case)} does not apply to {args.platform}")
        sys.exit(SKIP)

    scratch = os.path.realpath(tempfile.mkdtemp(prefix="metaclear-cli-"))
    home = None
    try:
        if args.platform == "posix":
            home = scratch + "-home"
            os.mkdir(home, 0o700)
        run(args, case, scratch, home)
    finally:
        if args.keep:
            print(f"scratch folder: {scratch}" + (f", home folder: {home}" if home else ""))
        else:
            remove_tree(scratch)
            if home:
                remove_tree(home)
        remove_tree(scratch + "-exe")
    print("PASS")


if __name__ == "__main__":
    main()
