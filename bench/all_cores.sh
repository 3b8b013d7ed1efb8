#!/usr/bin/env bash
# The whole machine: metaclear beside what every core can do, on four inputs,
# each on the disk and on a RAM disk (a tmpfs of its own, or /dev/shm where
# none can be mounted):
#   the bench corpus            about 2,000 pages, 80 MB (bench/corpus)
#   64 pages of 10 to 15 MB     about 800 MB
#   100,000 pages of 2 to 5 KB  in 100 folders
#   20 pages of 100 MB          about 2 GB
# The commands, ROUNDS times each (3 by default), on a fresh copy:
#   metaclear '*.htm*' /V
#   floor_all    floor_copy --threads 0: read, write a new file and rename, on
#                one thread for every core, each taking runs of files in turn
#   par_sed      find -print0 | xargs -0 -P <cores> -n 16 sed -i, a meta regex
# and prints the median wall times and the ratios metaclear/floor_all (the
# target: 1.5 at most) and par_sed/metaclear (the target: 1.5 at least).
# bench/run.sh calls it last; it runs alone as well:
#
#   bench/all_cores.sh             ROUNDS=5 bench/all_cores.sh
#
# BASELINE=<another metaclear> runs that one too, in every round right after
# the tool, and prints its medians and the ratio tool/baseline: a change is
# measured beside what it changed, never against an old figure. METACLEAR and
# FLOOR name other binaries than those of build/posix-release (which is then
# not built), so that a build made meanwhile does not change what is timed;
# INPUTS="large huge" takes only some of the inputs.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
source scripts/setup.sh
ensure_packages "${POSIX_PACKAGES[@]}" time

rounds=${ROUNDS:-3}
cores=$(nproc)
build="$root/build/posix-release"
out="$root/build/bench"
inputs="$out/all-cores"
mkdir -p "$inputs"

metaclear=${METACLEAR:-$build/metaclear}
floor=${FLOOR:-$build/floor_copy}
baseline=${BASELINE:-}
inputs_list=${INPUTS:-corpus large small huge}
if [ -z "${METACLEAR:-}" ] || [ -z "${FLOOR:-}" ] || [ ! -x "$build/corpus_gen" ]; then
  cmake --preset posix-release >/dev/null
  cmake --build --preset posix-release --target metaclear corpus_gen floor_copy \
    >"$out/all-cores-build.log" || {
    cat "$out/all-cores-build.log"
    exit 1
  }
fi

# The inputs are made again only when their generators changed.
version=$( (cat bench/corpus/CorpusGenerator.cpp bench/PageGenerator.h; echo inputs-1) | sha256sum | cut -c1-16)
if [ "$(cat "$inputs/version" 2>/dev/null)" != "$version" ]; then
  rm -rf "${inputs:?}"/*
  "$build/corpus_gen" "$inputs/corpus" >/dev/null
  mkdir -p "$inputs/large" "$inputs/huge"
  for ((i = 0; i < 64; ++i)); do
    "$build/corpus_gen" --single $(((10 + i % 6) * 1024 * 1024)) "$inputs/large/seite-$i.htm"
  done
  for ((i = 0; i < 20; ++i)); do
    "$build/corpus_gen" --single $((100 * 1024 * 1024)) "$inputs/huge/seite-$i.htm"
  done
  python3 - "$inputs/small" <<'PYTHON'
import os, random, sys
top = sys.argv[1]
rng = random.Random(7)
for folder in range(100):
    path = os.path.join(top, f"ordner{folder:03d}")
    os.makedirs(path)
    for page in range(1000):
        size = rng.randint(2048, 5120)
        head = (f'<html><head>\n<meta name="description" content="Seite {folder}-{page}">\n'
                f'<meta name="keywords" content="a, b, c">\n<title>Seite {page}</title></head>\n<body>')
        text = "<p>Text der Seite.</p>\n" * ((size - len(head)) // 22 + 1)
        with open(os.path.join(path, f"seite{page:04d}.htm"), "w") as f:
            f.write((head + text)[:size] + "</body></html>\n")
PYTHON
  echo "$version" >"$inputs/version"
fi

source bench/measure.sh

par_sed() {
  find . -type f -iname '*.htm*' -print0 | xargs -0 -P "$1" -n 16 sed -i -E \
    "s/(<meta[^>]*[[:space:]]content=)(\"[^\"]*\"|'[^']*'|[^[:space:]>]*)/\\1\"\"/gI"
}
export -f par_sed

# The rounds of the three commands over input in the folder work.
run_input() {
  local input=$1 work=$2 prefix=$3
  rm -f "$out/$prefix"*.rounds
  for ((round = 1; round <= rounds; ++round)); do
    echo "round $round of $rounds: $input in $work"
    rm -rf "$work" && cp -r "$inputs/$input" "$work"
    (cd "$work" && measure "${prefix}metaclear" "$metaclear" '*.htm*' /V)
    if [ -n "$baseline" ]; then
      rm -rf "$work" && cp -r "$inputs/$input" "$work"
      (cd "$work" && measure "${prefix}baseline" "$baseline" '*.htm*' /V)
    fi
    rm -rf "$work" && cp -r "$inputs/$input" "$work"
    (cd "$work" && measure "${prefix}floor_all" "$floor" --threads 0 '*.htm*')
    rm -rf "$work" && cp -r "$inputs/$input" "$work"
    (cd "$work" && measure "${prefix}par_sed" bash -c "par_sed $cores")
  done
  rm -rf "$work"
}

ram_disk "$out/all-cores-ram" 8g
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)  ($cores CPUs)"
for input in $inputs_list; do
  run_input "$input" "$out/all-cores-work" "disk_${input}_"
  run_input "$input" "$ram_work" "ram_${input}_"
done
ram_disk_end

echo
echo "All cores ($cores CPUs; median wall seconds of $rounds rounds; RAM disk: $ram_note):"
printf '  %-8s %-5s %10s %10s %10s %12s %12s %13s %10s\n' input place metaclear floor_all par_sed \
  'mc/floor' 'sed/mc' 'stolen mc/fl' peak
for input in $inputs_list; do
  for place in disk ram; do
    p="${place}_${input}_"
    awk -v i="$input" -v pl="$place" -v m="$(median "${p}metaclear" 1)" \
      -v f="$(median "${p}floor_all" 1)" -v s="$(median "${p}par_sed" 1)" \
      -v mk="$(median "${p}metaclear" 2)" -v sm="$(stolen "${p}metaclear" "$cores")" \
      -v sf="$(stolen "${p}floor_all" "$cores")" 'BEGIN {
        printf "  %-8s %-5s %10.3f %10.3f %10.3f %12.2f %12.2f %6.0f/%3.0f %% %7.0f MB\n", i, pl,
          m / 1e6, f / 1e6, s / 1e6, m / f, s / m, sm, sf, mk / 1024}'
  done
done
echo "  (targets: mc/floor at most 1.5, sed/mc at least 1.5; stolen: the median share of the"
echo "  processors' time that the host of this virtual machine took, in the rounds of metaclear and"
echo "  of floor_all; peak: metaclear's peak memory)"
if [ -n "$baseline" ]; then
  echo "Beside the baseline $baseline, in the same rounds (median wall seconds, peak memory):"
  printf '  %-8s %-5s %10s %10s %10s %12s %12s\n' input place metaclear baseline 'mc/base' \
    'mc MB' 'base MB'
  for input in $inputs_list; do
    for place in disk ram; do
      p="${place}_${input}_"
      awk -v i="$input" -v pl="$place" -v m="$(median "${p}metaclear" 1)" \
        -v b="$(median "${p}baseline" 1)" -v mk="$(median "${p}metaclear" 2)" \
        -v bk="$(median "${p}baseline" 2)" 'BEGIN {
          printf "  %-8s %-5s %10.3f %10.3f %10.2f %12.0f %12.0f\n", i, pl, m / 1e6, b / 1e6,
            m / b, mk / 1024, bk / 1024}'
    done
  done
fi
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
