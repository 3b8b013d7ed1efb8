#!/usr/bin/env bash
# The package check: builds both packages with scripts/package.sh and checks
# what they hold without installing them. The Debian package is unpacked into
# a scratch root (dpkg-deb -x); its program must run examples/site exactly as
# the golden transcript says, with the version the package carries in its
# banner, its manual page must render without a warning, and lintian must find
# no error or warning in the package. The zip must hold
# metaclear.exe and the README, and that program must start under Wine.
#
#   tests/packages/run.sh
#
# Prints one line per check and last "N passed, N failed"; test.sh counts
# them. Wine runs with the environment it is given (WINEPREFIX).
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
source "$root/scripts/setup.sh"
ensure_packages "${PACKAGE_PACKAGES[@]}" "${CHECK_PACKAGES[@]}" python3 || exit 1

work="$(mktemp -d "${TMPDIR:-/tmp}/metaclear-packages.XXXXXX")"
trap 'rm -rf "$work"' EXIT
passed=0
failed=0

# check NAME COMMAND...: one check; its output is shown only when it fails.
check() {
  local name="$1"
  shift
  if "$@" >"$work/check.log" 2>&1; then
    echo "passed: $name"
    passed=$((passed + 1))
  else
    cat "$work/check.log"
    echo "failed: $name"
    failed=$((failed + 1))
  fi
}

finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit
}

packages="$root/build/packages"
check "scripts/package.sh makes the Debian package and the Windows zip" \
  bash -c '"$1/scripts/package.sh" && [ $(ls "$2"/metaclear_*.deb | wc -l) = 1 ] &&
           [ $(ls "$2"/metaclear-*-win64.zip | wc -l) = 1 ]' _ "$root" "$packages"
[ "$failed" -eq 0 ] || finish
deb=$(ls "$packages"/metaclear_*.deb)
zip=$(ls "$packages"/metaclear-*-win64.zip)
version=$(dpkg-deb -f "$deb" Version)
mkdir "$work/root"
dpkg-deb -x "$deb" "$work/root"

# Written by dpkg-shlibdeps from what the program is linked against.
depends() {
  local depends
  depends=$(dpkg-deb -f "$deb" Depends)
  echo "Depends: $depends"
  grep -Eq '(^|, )libc6 \(>= [^)]+\)' <<<"$depends" &&
    grep -Eq '(^|, )libicu[0-9]+ \(>= [^)]+\)' <<<"$depends"
}
check "the Debian package depends on the libraries the program uses" depends

# What Debian asks of a package, as lintian checks it: no error, no warning
# (its notes for information, such as German words it takes for typos, are
# not asked for). The page needs a reader, which a minimal system lacks.
lint() {
  local out
  out=$(lintian "$deb" 2>&1 | grep -v 'running with root privileges')
  echo "$out"
  ! grep -Eq '^[EW]: ' <<<"$out" || return 1
  dpkg-deb -f "$deb" Recommends | grep -Eq '(^|, )man-db($|,| )' ||
    { echo "the package does not recommend man-db"; return 1; }
  [ -f "$work/root/usr/share/doc/metaclear/copyright" ] &&
    [ -f "$work/root/usr/share/doc/metaclear/changelog.gz" ]
}
check "lintian finds no error or warning in the Debian package" lint

# The unpacked program against the golden transcript of examples/site; the
# banner must show the version the package carries.
check "the unpacked program runs examples/site and shows the package's version $version" \
  python3 "$root/tests/cli/run_case.py" --platform posix --version "$version" \
  --exe "$work/root/usr/bin/metaclear" "$root/tests/cli/cases/example-site-posix"

manual() {
  local page="$work/root/usr/share/man/man1/metaclear.1.gz"
  local warnings
  # man as lintian calls it: every groff warning on standard error.
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || { echo "man: $warnings"; return 1; }
  zcat "$page" >"$work/metaclear.1"
  # man-db reads the encoding from the first line, whatever the locale.
  head -n 1 "$work/metaclear.1" | grep -qF -- '-*- coding: UTF-8 -*-' ||
    { echo "the page does not declare its encoding"; return 1; }
  mandoc -T lint -W all "$work/metaclear.1" || return 1
  LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" >"$work/page.txt" 2>&1 || return 1
  for text in "metaclear - leert den Content-String" "RÜCKGABEWERT" "FEHLERDATEI" \
    "ABBRUCH MIT ESC" "HINWEISE ZU POSIX" "metaclear $version"; do
    grep -qF -- "$text" "$work/page.txt" || { echo "the page lacks: $text"; return 1; }
  done
}
check "the manual page renders without a warning (man, mandoc -T lint)" manual

zip_contents() {
  python3 - "$zip" "$root/README.md" <<'EOF'
import sys, zipfile
archive, readme = sys.argv[1:]
with zipfile.ZipFile(archive) as z:
    names = sorted(z.namelist())
    print("\n".join(names))
    assert names == ["README.md", "metaclear.exe"], names
    assert z.read("README.md") == open(readme, "rb").read(), "README.md differs"
    assert z.read("metaclear.exe")[:2] == b"MZ", "metaclear.exe is no program"
EOF
}
check "the zip holds metaclear.exe and the README at its top" zip_contents

# The program from the zip alone, stripped as packed: its banner and help.
zip_program() {
  mkdir "$work/zip"
  python3 -m zipfile -e "$zip" "$work/zip" || return 1
  # Into a file: the services Wine starts with its first program keep their
  # inherited output open, and a pipe would wait for them.
  (cd "$work/zip" &&
    WINEDEBUG=-all wine metaclear.exe /H </dev/null >"$work/wine.txt" 2>&1)
  cat "$work/wine.txt"
  grep -qF "metaclear.exe V$version (Win64)" "$work/wine.txt" &&
    grep -qF "Syntax: metaclear.exe <Indatei>" "$work/wine.txt"
}
check "the zip's metaclear.exe runs under Wine" zip_program

finish
