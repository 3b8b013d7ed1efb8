#!/usr/bin/env bash
# The real-page check: copies the HTML pages of a few of Debian's documentation
# packages, runs metaclear over the copies (once for every meta tag, once for
# the meta name "generator") and compares every page with an independent
# reading of its original (check.py, which follows the HTML standard and uses
# nothing of ours) and, for the POSIX build, with the DOM a real browser builds
# of it (browser_check.py: headless Chromium). Prints the figures of each run;
# fails when a page differs anywhere but in the values to be emptied.
#
#   tests/realworld/run.sh [--full] [--wine LOCALE] [path/to/metaclear]
#
# Without --full it takes every 20th page, which test.sh runs; with it, all of
# them (about 5,400 pages, 170 MB). The executable defaults to the POSIX
# release build; with --wine, to the Windows build, run under Wine in LOCALE
# (ja_JP.UTF-8 gives the ANSI code page 932), whose pages must come out as
# the POSIX build's do.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
source "$root/scripts/setup.sh"

packages=(postgresql-doc-15 apache2-doc git-doc debian-reference-en sqlite3-doc python3.11-doc)
ensure_packages python3 chromium "${packages[@]}"

every=20
if [ "${1:-}" = --full ]; then
  every=1
  shift
fi
locale=""
if [ "${1:-}" = --wine ]; then
  locale="$2"
  shift 2
fi
if [ -n "$locale" ]; then
  exe="${1:-$root/build/windows-release/metaclear.exe}"
  export WINEDEBUG=-all
  export WINEPREFIX="${WINEPREFIX:-$root/build/wine}"
  run=(env LANG="$locale" LC_ALL="$locale" wine)
else
  exe="${1:-$root/build/posix-release/metaclear}"
  run=()
fi
exe="$(realpath "$exe")"

work="$(mktemp -d "${TMPDIR:-/tmp}/metaclear-realworld.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# The pages the packages install, links followed, compressed ones left out:
# the tool would read them as pages too, but nobody keeps HTML that way.
dpkg -L "${packages[@]}" | grep -E '\.htm[^/]*$' | grep -v '\.gz$' | sort -u |
  while IFS= read -r page; do [ -f "$page" ] && printf '%s\n' "$page"; done |
  awk -v every="$every" '(NR - 1) % every == 0' >"$work/pages"
mkdir "$work/original"
xargs -d '\n' -a "$work/pages" cp -L --parents -t "$work/original"

status=0
for meta in "" generator; do
  rm -rf "$work/changed"
  cp -a "$work/original" "$work/changed"
  # The error file lands beside the pages: a "/" in its path would start a switch.
  args=('*.htm*' /V /Ffehler.err)
  [ -z "$meta" ] || args=('*.htm*' "$meta" /V /Ffehler.err)
  (cd "$work/changed" && "${run[@]}" "$exe" "${args[@]}" </dev/null >"$work/output.txt") || true
  tail -n 1 "$work/output.txt" | tr -d '\r'
  check=(python3 "$here/check.py" "$work/original" "$work/changed")
  [ -z "$meta" ] || check+=(--meta "$meta")
  "${check[@]}" || status=1
  # The Windows build's pages must equal the POSIX build's, which this checks.
  if [ -z "$locale" ]; then
    browser=(python3 "$here/browser_check.py" "$work/original" "$work/changed")
    [ -z "$meta" ] || browser+=(--meta "$meta")
    "${browser[@]}" || status=1
  fi
done
exit $status
