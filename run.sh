#!/usr/bin/env bash
# Builds metaclear when needed (build/tool: the program alone, without the
# tests) and runs it with the given arguments in the current folder:
#
#   cd site && /path/to/run.sh '*.htm' keywords /V
#   ./run.sh --example    the same on a fresh copy of examples/site
#
# It will not work on the repository's own tree, whose pages are the tests'
# fixtures: not in it, and not with /V or -r from a folder above it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd -P)"
here="$(pwd -P)"

example=false
# The folders the tool would work on, from the switches and options it takes
# (the working folder, -C, the folder of a path after --), and whether it
# would walk below them (/V, -r).
folders=("$here")
recursive=false
if [ $# -eq 1 ] && [ "$1" = --example ]; then
  example=true
else
  base="$here"
  ended=false
  arguments=("$@")
  for ((i = 0; i < ${#arguments[@]}; i++)); do
    argument="${arguments[i]}"
    if $ended; then
      [[ "$argument" == */* ]] && folders+=("$(cd "$base" && realpath -m -- "$(dirname -- "$argument")")")
      continue
    fi
    value=
    case "$argument" in
    --) ended=true ;;
    --r*) recursive=true ;;
    --d*=*) value="${argument#*=}" ;;
    --d*) i=$((i + 1)) && value="${arguments[i]:-}" ;;
    --e*=*) ;;
    --e*) i=$((i + 1)) ;;
    --*) ;;
    -?*)
      for ((k = 1; k < ${#argument}; k++)); do
        letter="${argument:k:1}"
        if [ "$letter" = r ]; then
          recursive=true
        elif [ "$letter" = C ] || [ "$letter" = f ]; then
          rest="${argument:k+1}"
          [ -n "$rest" ] || { i=$((i + 1)) && rest="${arguments[i]:-}"; }
          [ "$letter" = C ] && value="$rest"
          break
        fi
      done
      ;;
    *)
      # /V may stand alone or inside a word (/V/Ffehler): each word after a /
      # is a switch of its own.
      IFS=/ read -r -a words <<<"$argument"
      for word in "${words[@]:1}"; do
        [ "$word" = V ] || [ "$word" = v ] && recursive=true
      done
      ;;
    esac
    if [ -n "$value" ]; then
      base="$(cd "$here" && realpath -m -- "$value")"
      folders[0]="$base"
    fi
  done
fi
for folder in "${folders[@]}"; do
  if ! $example && [[ "$folder/" == "$root/"* ]]; then
    echo "run.sh: $folder is in the repository, whose files the tests need: cd to your pages," \
      "or try ./run.sh --example" >&2
    exit 2
  elif ! $example && $recursive && [[ "$root/" == "$folder/"* ]]; then
    echo "run.sh: a walk below $folder would walk the repository $root too, whose files the" \
      "tests need: cd to your pages, or try ./run.sh --example" >&2
    exit 2
  fi
done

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
