#!/usr/bin/env bash
# Two builds of metaclear side by side on one input, in turn: each round
# times A, then B, each on a fresh copy of the input, and the medians and
# the ratio A/B come from the same rounds, so that the drift of a shared
# machine falls on both. The load average is printed before and after.
#
#   bench/compare.sh A B INPUT [ROUNDS [CPUS]]
#
# INPUT is a folder (walked with /V); CPUS, as taskset -c takes them (0-1),
# runs both on those processors only. WORK names where the copies go (a RAM
# disk, say; build/bench/compare-work by default).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
a=$(realpath "$1")
b=$(realpath "$2")
input=$(realpath "$3")
rounds=${4:-5}
cpus=${5:-}
out="$root/build/bench/compare"
work=${WORK:-$root/build/bench/compare-work}
mkdir -p "$out"
source "$root/bench/measure.sh"

pin=()
[ -z "$cpus" ] || pin=(taskset -c "$cpus")
rm -f "$out"/a.rounds "$out"/b.rounds
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)  ($(nproc) CPUs${cpus:+, run on $cpus})"
for ((round = 1; round <= rounds; ++round)); do
  for which in a b; do
    exe=$a
    [ "$which" = a ] || exe=$b
    rm -rf "$work" && cp -r "$input" "$work"
    (cd "$work" && measure "$which" "${pin[@]}" "$exe" '*.htm*' /V)
  done
done
rm -rf "$work"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
awk -v ma="$(median a 1)" -v mb="$(median b 1)" -v ka="$(median a 2)" -v kb="$(median b 2)" \
  -v ca="$(median a 3)" -v cb="$(median b 3)" -v n="$rounds" 'BEGIN {
    printf "median of %d rounds: A %.3f s (CPU %.2f s, %.0f MB)  B %.3f s (CPU %.2f s, %.0f MB)  A/B %.2f\n",
      n, ma / 1e6, ca, ka / 1024, mb / 1e6, cb, kb / 1024, ma / mb}'
