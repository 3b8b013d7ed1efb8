#!/usr/bin/env bash
# Builds the POSIX release build when needed and runs metaclear with the given
# arguments in the current folder:  cd site && /path/to/run.sh '*.htm' keywords /V
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$root/scripts/setup.sh"
ensure_packages "${POSIX_PACKAGES[@]}"
(
  cd "$root"
  [ -f build/posix-release/build.ninja ] || cmake --preset posix-release >/dev/null
  cmake --build --preset posix-release --target metaclear >/dev/null
) >&2
exec "$root/build/posix-release/metaclear" "$@"
