#!/usr/bin/env bash
# Builds metaclear when needed (build/tool: the program alone, without the
# tests) and runs it with the given arguments in the current folder:
#
#   cd site && /path/to/run.sh '*.htm' keywords /V
#   ./run.sh --example    the same on a fresh copy of examples/site
#
# It will not work on the repository's own tree, whose pages are the tests'
# fixtures: not in it, and not with /V from a folder above it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd -P)"
here="$(pwd -P)"

example=false
if [ $# -eq 1 ] && [ "$1" = --example ]; then
  example=true
elif [[ "$here/" == "$root/"* ]]; then
  echo "run.sh: $here is in the repository, whose files the tests need: cd to your pages," \
    "or try ./run.sh --example" >&2
  exit 2
elif [[ "$root/" == "$here/"* ]]; then
  # /V may stand alone or inside a word (/V/Ffehler): each word after a /
  # is a switch of its own.
  for argument in "$@"; do
    IFS=/ read -r -a words <<<"$argument"
    for word in "${words[@]:1}"; do
      if [ "$word" = V ] || [ "$word" = v ]; then
        echo "run.sh: /V in $here would walk the repository $root too, whose files the" \
          "tests need: cd to your pages, or try ./run.sh --example" >&2
        exit 2
      fi
    done
  done
fi

source "$root/scripts/setup.sh"
ensure_packages "${BUILD_PACKAGES[@]}"
(
  cd "$root"
  [ -f build/tool/build.ninja ] || cmake --preset tool >/dev/null
  cmake --build --preset tool >/dev/null
) >&2

if $example; then
  copy="$(mktemp -d "${TMPDIR:-/tmp}/metaclear-site.XXXXXX")"
  cp -R "$root/examples/site/." "$copy/"
  echo "A copy of examples/site to try metaclear on: $copy" >&2
  echo "To run it there again: cd $copy && $root/run.sh '*.htm*' /V" >&2
  cd "$copy"
  set -- '*.htm*' /V
fi
exec "$root/build/tool/metaclear" "$@"
