#!/bin/sh
# Runs a Windows test program under Wine:  wine_run.sh WINE PROGRAM [ARGS...]
# Now and then Wine ends a start at once, before the program runs: status 1,
# nothing printed. No test program ends so, and such a start is made once
# more. The output comes once the program has ended.
out=$(mktemp) || exit 125
err=$(mktemp) || exit 125
trap 'rm -f "$out" "$err"' EXIT
"$@" >"$out" 2>"$err"
status=$?
if [ "$status" -eq 1 ] && [ ! -s "$out" ] && [ ! -s "$err" ]; then
  "$@" >"$out" 2>"$err"
  status=$?
fi
cat "$out"
cat "$err" >&2
exit "$status"
