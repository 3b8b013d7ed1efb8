#!/usr/bin/env bash
# Builds both packages into build/packages: the Debian package
# metaclear_<version>_<arch>.deb from the posix-release build and the Windows
# zip metaclear-<version>-win64.zip from the windows-release build. Installs
# what is missing and builds only what the packages hold.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
source scripts/setup.sh
ensure_packages "${POSIX_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}"

out="$root/build/packages"
mkdir -p "$out"
# Only this run's packages, so that a glob finds one of each.
rm -f "$out"/metaclear_*.deb "$out"/metaclear-*.zip
for preset in posix-release windows-release; do
  targets=(metaclear)
  [ "$preset" = posix-release ] && targets+=(metaclear_man metaclear_doc)
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target "${targets[@]}" >/dev/null
  log="build/$preset/cpack.log"
  if ! cpack --config "build/$preset/CPackConfig.cmake" -B "$out" >"$log" 2>&1; then
    cat "$log" >&2
    echo "package.sh: CPack failed in build/$preset" >&2
    exit 1
  fi
done
rm -rf "$out/_CPack_Packages"
ls "$out"/metaclear_*.deb "$out"/metaclear-*.zip
