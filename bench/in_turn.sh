#!/usr/bin/env bash
# Two builds of the tool beside each other, in turn: the figures of
# bench/run.sh that a change must keep, measured round by round for the one
# build and then the other, so that the drift of a shared machine falls on
# both alike. For each build, the medians of ROUNDS rounds (5 by default) of:
#   the whole run over the corpus, on the disk and on a RAM disk;
#   parser_bench's BM_LoadText and the tiny tags (one run each a round);
#   the peak memory of the tool on the 100 MB page;
# and the ratios after/before. The wall times of whole runs carry the disk's
# and the machine's noise; their CPU times are printed beside them.
#
#   bench/in_turn.sh BEFORE_BUILD AFTER_BUILD
#
# Each build folder holds metaclear and parser_bench of a release build
# (cmake --build --preset posix-release --target metaclear parser_bench, in
# each tree). The corpus and the 100 MB page are bench/run.sh's, made here
# with the after build's corpus_gen when they are missing.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
if [ $# -ne 2 ]; then
  echo "usage: bench/in_turn.sh BEFORE_BUILD AFTER_BUILD" >&2
  exit 2
fi
builds=("$(cd "$1" && pwd)" "$(cd "$2" && pwd)")
names=(before after)
rounds=${ROUNDS:-5}
out="$root/build/bench/in-turn"
corpus="$root/build/bench/corpus"
big="$root/build/bench/big/page.htm"
mkdir -p "$out"
source bench/measure.sh

if [ ! -d "$corpus" ]; then "${builds[1]}/corpus_gen" "$corpus"; fi
if [ ! -f "$big" ]; then
  mkdir -p "$(dirname "$big")"
  "${builds[1]}/corpus_gen" --single $((100 * 1024 * 1024)) "$big"
fi
bytes=$(find "$corpus" -type f -iname '*.htm*' -printf '%s\n' | awk '{s += $1} END {print s}')

ram_disk "$out/ram" 1g
trap ram_disk_end EXIT

# parser <name> <build> <filter>: one run of a benchmark; appends its CPU time
# in milliseconds as the round's figure.
parser() {
  "$2/parser_bench" --benchmark_filter="$3" --benchmark_min_time=1 --benchmark_format=json \
    2>/dev/null | python3 -c '
import json, sys
runs = [b for b in json.load(sys.stdin)["benchmarks"] if b.get("run_type") == "iteration"]
print(runs[0]["cpu_time"])' >>"$out/$1.rounds"
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)  ($(nproc) CPUs)"
rm -f "$out"/*.rounds
for ((round = 1; round <= rounds; ++round)); do
  echo "round $round of $rounds"
  # Which goes first changes from round to round, so that neither always
  # follows the other's writes.
  order=(0 1)
  ((round % 2 == 0)) && order=(1 0)
  for k in "${order[@]}"; do
    name=${names[$k]} build=${builds[$k]}
    for where in disk ram; do
      dir="$out/work"
      [ "$where" = ram ] && dir="$ram_work"
      rm -rf "$dir" && cp -r "$corpus" "$dir"
      (cd "$dir" && measure "${name}_$where" "$build/metaclear" '*.htm*' /V)
      rm -rf "$dir"
    done
    parser "${name}_load" "$build" '^BM_LoadText$'
    parser "${name}_tiny" "$build" '^BM_Pathological/1M_tiny_tags$'
    rm -rf "$out/work" && mkdir -p "$out/work" && cp "$big" "$out/work/"
    (cd "$out/work" && measure "${name}_big" "$build/metaclear" page.htm)
    rm -rf "$out/work"
  done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

echo
echo "Medians of $rounds rounds in turn (the corpus: $bytes bytes):"
printf '  %-34s %12s %12s %8s\n' figure before after after/before
# row <label> <scale> <figure> <column>: the medians of both builds, times scale.
row() {
  awk -v l="$1" -v s="$2" -v b="$(median "before_$3" "$4")" -v a="$(median "after_$3" "$4")" \
    'BEGIN {printf "  %-34s %12.3f %12.3f %8.3f\n", l, b * s, a * s, a / b}'
}
row "whole run, disk (s)" 1e-6 disk 1
row "whole run, RAM disk (s)" 1e-6 ram 1
row "whole run, disk, CPU (s)" 1 disk 3
row "whole run, RAM disk, CPU (s)" 1 ram 3
row "BM_LoadText, CPU (ms)" 1 load 1
row "tiny tags, CPU (ms)" 1 tiny 1
row "100 MB page, whole run (s)" 1e-6 big 1
row "100 MB page, peak memory (MB)" 0.0009765625 big 2
row "corpus, peak memory (MB)" 0.0009765625 disk 2
