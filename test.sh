#!/usr/bin/env bash
# Builds all three configurations (POSIX release, POSIX debug with
# AddressSanitizer and UndefinedBehaviorSanitizer, Windows release under Wine)
# and runs every test, then builds the Debian package and the Windows zip and
# checks them, runs each fuzz target for a while (FUZZ_SECONDS, 30 by default)
# and the real-page check on a sample. The last line counts the tests that
# passed, failed and were skipped; the skipped ones are listed with their
# reasons before it.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$root"
source scripts/setup.sh
ensure_packages "${TEST_PACKAGES[@]}" || exit 1

export WINEDEBUG=-all
export WINEPREFIX="$root/build/wine"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
jobs=$(nproc)

passed=0
failed=0
skipped=0
skipped_list=()
status=0

# Formatting is a check of its own: one failure when any file differs.
if git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror >/dev/null 2>&1; then
  passed=$((passed + 1))
else
  echo "clang-format: these files need formatting:"
  git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run 2>&1 | grep -o '^[^:]*:' | sort -u
  failed=$((failed + 1))
  status=1
fi

for preset in posix-release posix-debug windows-release; do
  echo "=== $preset"
  if ! cmake --preset "$preset" >/dev/null || ! cmake --build --preset "$preset" -j "$jobs"; then
    echo "$preset: build failed"
    failed=$((failed + 1))
    status=1
    continue
  fi
  if [ "$preset" = windows-release ]; then
    # Made once before the tests start Wine side by side: two first starts
    # on a new prefix race for the server's folder and one of them fails.
    # One server then stays up for all of them, so that none is started or
    # shut down between two runs: now and then a run ended at once, with
    # status 1 and no output, while each run could start a server of its own.
    mkdir -p "$WINEPREFIX"
    wineserver -p 2>/dev/null
    wine wineboot --init >/dev/null 2>&1 || true
  fi
  log="build/$preset/ctest.log"
  junit="build/$preset/ctest-junit.xml"
  rm -f "$junit"
  ctest --test-dir "build/$preset" --output-on-failure -j "$jobs" --timeout 300 \
    --output-junit "$root/$junit" 2>&1 | tee "$log"
  [ "${PIPESTATUS[0]}" -eq 0 ] || status=1
  [ "$preset" != windows-release ] || wineserver -k 2>/dev/null
  summary=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1)
  if [ -z "$summary" ]; then
    failed=$((failed + 1))
    status=1
    continue
  fi
  # What each test was, from the JUnit file: a skipped test passed nothing.
  if ! counts=$(python3 scripts/ctest_counts.py "$junit"); then
    failed=$((failed + 1))
    status=1
    continue
  fi
  while IFS= read -r line; do skipped_list+=("$preset: ${line#skipped: }"); done \
    < <(grep '^skipped: ' <<<"$counts")
  read -r good bad unrun < <(tail -n 1 <<<"$counts")
  passed=$((passed + good))
  failed=$((failed + bad))
  skipped=$((skipped + unrun))
done

# The packages, made from the two release builds above and checked unpacked;
# each of their checks counts as one test.
echo "=== packages"
log="build/packages.log"
tests/packages/run.sh 2>&1 | tee "$log"
[ "${PIPESTATUS[0]}" -eq 0 ] || status=1
wineserver -k 2>/dev/null
if [[ "$(tail -n 1 "$log")" =~ ^([0-9]+)\ passed,\ ([0-9]+)\ failed$ ]]; then
  passed=$((passed + BASH_REMATCH[1]))
  failed=$((failed + BASH_REMATCH[2]))
else
  failed=$((failed + 1))
  status=1
fi

# Each fuzz target runs from a scratch copy of its seed corpus, so that what it
# finds stays out of the repository, and counts as one test.
fuzz_seconds=${FUZZ_SECONDS:-30}
echo "=== fuzz"
if ! cmake --preset fuzz >/dev/null || ! cmake --build --preset fuzz -j "$jobs"; then
  echo "fuzz: build failed"
  failed=$((failed + 1))
  status=1
else
  for target in tokenizer tag; do
    scratch=$(mktemp -d "build/fuzz/corpus-$target.XXXXXX")
    cp -R "fuzz/corpus/$target/." "$scratch/"
    log="build/fuzz/$target.log"
    if "build/fuzz/fuzz/${target}_fuzz" -max_total_time="$fuzz_seconds" -max_len=4096 -timeout=10 \
      -dict="fuzz/$target.dict" -artifact_prefix="build/fuzz/$target-" "$scratch" >"$log" 2>&1; then
      echo "fuzz $target: passed, $(grep -Eo '[0-9]+ runs' "$log" | tail -n 1) in $fuzz_seconds s"
      passed=$((passed + 1))
    else
      tail -n 60 "$log"
      echo "fuzz $target: failed; the input is saved as build/fuzz/$target-*, the log is $log"
      failed=$((failed + 1))
      status=1
    fi
    rm -rf "$scratch"
  done
fi

# The real-page check on a sample of Debian's documentation pages counts as one
# test, and so does the same check of the Windows build under Wine in a
# double-byte code page (932); tests/realworld/run.sh --full takes every page.
echo "=== real pages"
if [ -x build/posix-release/metaclear ] && tests/realworld/run.sh; then
  passed=$((passed + 1))
else
  echo "real pages: failed"
  failed=$((failed + 1))
  status=1
fi
echo "=== real pages, Windows build in code page 932"
if [ -f build/windows-release/metaclear.exe ] && tests/realworld/run.sh --wine ja_JP.UTF-8; then
  passed=$((passed + 1))
else
  echo "real pages in code page 932: failed"
  failed=$((failed + 1))
  status=1
fi
wineserver -k 2>/dev/null

if [ ${#skipped_list[@]} -gt 0 ]; then
  echo "=== skipped"
  printf '%s\n' "${skipped_list[@]}"
fi
echo "$passed passed, $failed failed, $skipped skipped"
exit $status
