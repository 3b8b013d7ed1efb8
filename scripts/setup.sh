# Shared set-up of run.sh and test.sh: installs the Debian packages that are
# missing, with one apt-get run, and only when something is missing.
ensure_packages() {
  local missing=()
  local package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
      echo "Missing: ${missing[*]}; installing them needs root (or sudo)." >&2
      return 1
    fi
    sudo=(sudo)
  fi
  echo "Installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq >&2
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
}

# What building the program needs (run.sh), and what the POSIX build of the
# tests and benchmarks needs besides (libc-l10n: the system's texts of errors
# in German, which a test reads the reasons of failures in).
BUILD_PACKAGES=(cmake ninja-build g++ libicu-dev)
POSIX_PACKAGES=("${BUILD_PACKAGES[@]}" pkg-config googletest libbenchmark-dev python3 libc-l10n)
# What the Windows build needs besides: the cross compiler and Wine to run it,
# and the locales its tests run Wine in (Wine takes its ANSI code page from
# the locale, and falls back to ASCII for one that does not exist).
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix wine wine64 locales-all)
# What the fuzz build needs: clang and its libFuzzer runtime.
FUZZ_PACKAGES=(clang libclang-rt-14-dev)
# What scripts/package.sh needs besides the two builds: CPack finds the Debian
# package's dependencies with file and dpkg-shlibdeps.
PACKAGE_PACKAGES=(dpkg-dev file)
# What test.sh needs besides to check the packages (the manual page rendered by
# man and checked by mandoc, the Debian package by lintian), the README's
# recipes for large trees, and the reading of pages against a browser's
# (headless Chromium) and an independent parser's (python3-html5lib).
CHECK_PACKAGES=(man-db mandoc lintian parallel chromium python3-html5lib)
# Everything test.sh needs, the formatting check's clang-format included.
TEST_PACKAGES=("${POSIX_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}" "${FUZZ_PACKAGES[@]}"
  "${PACKAGE_PACKAGES[@]}" "${CHECK_PACKAGES[@]}" clang-format)
