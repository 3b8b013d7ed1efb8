#!/usr/bin/env bash
# The whole-run benchmark. Builds the release binary and the bench programs,
# generates the corpus once (bench/corpus, about 2,000 pages and 80 MB), then
# times, ROUNDS times each (5 by default), on a fresh copy of the corpus:
#   metaclear '*.htm*' /V    the tool
#   floor_copy               read every page, write it back by temp file and rename
#   floor_copy --parallel    the same as the tool does it: two threads, and the
#                            replaced file closed beside the work
#   cp -r                    copying the corpus
#   sed -i                   a meta regex over the same files
# and prints median wall times, MB/s, peak memory and the ratios
# metaclear/floor and sed/metaclear. sed/floor_par is the most sed/metaclear
# can be here, since the tool does at least what that floor does. The same
# rounds run again on a RAM disk (a tmpfs of its own, or /dev/shm where none
# can be mounted), where no command waits for a disk, and metaclear and
# floor_copy --parallel run three times over 100,000 small pages in one
# folder (build/bench/flat, made once). Then it runs
# parser_bench (load, tokenize and save throughput beside libxml2, the
# pathological inputs), measures the peak memory of metaclear on one 100 MB
# page and on two 200 MB pages, and times it on the 100 MB page alone beside
# reading and writing that page and the parser's load of it. Where the Windows build was built, it times
# that under Wine in two code pages. Last, bench/all_cores.sh sets the tool
# beside what every core can do, on four inputs.
#
# Caches are not dropped: every command reads a copy made just before it, so
# the pages come from the page cache, and what is measured is the work of the
# command, not of the disk. Dirty pages are flushed (sync) before each timed
# command, so that one round's write-back does not fall into the next.
#
# parser_bench runs each benchmark several times, interleaved at random, and
# the medians are printed. The speed of a shared machine drifts, and a ratio
# of two benchmarks run a minute apart would carry that drift, so the ratios
# are measured within one benchmark, the two loads taken in turn.
#
#   bench/run.sh                      ROUNDS=9 bench/run.sh
#   BENCH_REPETITIONS=9 bench/run.sh  more parser_bench runs (5 by default)
#   BENCH_MIN_TIME=2 bench/run.sh     longer ones (1 s each by default)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
source scripts/setup.sh
ensure_packages "${POSIX_PACKAGES[@]}" libxml2-dev time

rounds=${ROUNDS:-5}
min_time=${BENCH_MIN_TIME:-1}
repetitions=${BENCH_REPETITIONS:-5}
build="$root/build/posix-release"
out="$root/build/bench"
corpus="$out/corpus"
work="$out/work"
big="$out/big"
big_bytes=$((100 * 1024 * 1024))
two="$out/two"
two_bytes=$((200 * 1024 * 1024))
mkdir -p "$out"

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)  ($(nproc) CPUs)"

cmake --preset posix-release >/dev/null
cmake --build --preset posix-release --target metaclear corpus_gen floor_copy parser_bench \
  >"$out/build.log" || {
  cat "$out/build.log"
  exit 1
}

# The corpus is made again only when its generator changed.
version=$(cat bench/corpus/CorpusGenerator.cpp bench/PageGenerator.h | sha256sum | cut -c1-16)
if [ "$(cat "$out/corpus.version" 2>/dev/null)" != "$version" ]; then
  rm -rf "$corpus" "$big" "$two" "$out/corpus.version"
  "$build/corpus_gen" "$corpus"
  mkdir -p "$big" "$two"
  "$build/corpus_gen" --single "$big_bytes" "$big/page.htm"
  "$build/corpus_gen" --single "$two_bytes" "$two/a.htm"
  cp "$two/a.htm" "$two/b.htm"
  echo "$version" >"$out/corpus.version"
fi
pages=$(find "$corpus" -type f -iname '*.htm*' | wc -l)
bytes=$(find "$corpus" -type f -iname '*.htm*' -printf '%s\n' | awk '{s += $1} END {print s}')
echo "corpus: $pages pages, $bytes bytes ($corpus)"
# Whether the disk is told at once which blocks are free changes what a rename
# that replaces a file costs, and with it the ratios below.
echo "disk: $(findmnt -no FSTYPE,OPTIONS -T "$out" 2>/dev/null || echo unknown)"

source bench/measure.sh

# fresh_copy <folder>: a fresh copy of the corpus there.
fresh_copy() {
  rm -rf "$1"
  cp -r "$corpus" "$1"
}

sed_meta() {
  find . -type f -iname '*.htm*' -exec sed -i -E \
    "s/(<meta[^>]*[[:space:]]content=)(\"[^\"]*\"|'[^']*'|[^[:space:]>]*)/\\1\"\"/gI" {} +
}
export -f sed_meta

# whole_run <prefix> <folder>: the rounds of every command on fresh copies of
# the corpus in folder; the rounds are kept as "$out/<prefix><command>.rounds".
whole_run() {
  local prefix=$1 dir=$2
  rm -f "$out/$prefix"*.rounds
  for ((round = 1; round <= rounds; ++round)); do
    echo "round $round of $rounds ($dir)"
    fresh_copy "$dir"
    (cd "$dir" && measure "${prefix}metaclear" "$build/metaclear" '*.htm*' /V)
    fresh_copy "$dir"
    (cd "$dir" && measure "${prefix}floor" "$build/floor_copy" '*.htm*')
    fresh_copy "$dir"
    (cd "$dir" && measure "${prefix}floor_par" "$build/floor_copy" --parallel '*.htm*')
    rm -rf "$dir"
    measure "${prefix}cp" cp -r "$corpus" "$dir"
    fresh_copy "$dir"
    (cd "$dir" && measure "${prefix}sed" bash -c sed_meta)
  done
  rm -rf "$dir"
  echo "metaclear: $(tail -n 1 "$out/${prefix}metaclear.out")"
}

# table <prefix> <bytes> <command...>: the medians of the commands' rounds.
table() {
  local prefix=$1 total=$2 name
  shift 2
  printf '  %-12s %10s %10s %12s %14s\n' command 'wall s' MB/s 'CPU s' 'peak memory'
  for name in "$@"; do
    awk -v n="$name" -v us="$(median "$prefix$name" 1)" -v kb="$(median "$prefix$name" 2)" \
      -v cpu="$(median "$prefix$name" 3)" -v b="$total" 'BEGIN {
        printf "  %-12s %10.3f %10.1f %12.2f %11.1f MB\n", n, us / 1e6, b / us, cpu, kb / 1024}'
  done
}

# ratios <prefix>: metaclear beside the floors and sed.
ratios() {
  awk -v m="$(median "$1metaclear" 1)" -v f="$(median "$1floor" 1)" -v s="$(median "$1sed" 1)" \
    -v p="$(median "$1floor_par" 1)" 'BEGIN {
      printf "  wall: metaclear/floor = %.2f   metaclear/floor_par = %.2f   sed/metaclear = %.2f   sed/floor_par = %.2f\n",
        m / f, m / p, s / m, s / p}'
  awk -v m="$(median "$1metaclear" 3)" -v f="$(median "$1floor" 3)" -v s="$(median "$1sed" 3)" \
    'BEGIN {printf "  CPU:  metaclear/floor = %.2f   sed/metaclear = %.2f\n", m / f, s / m}'
}

whole_run "" "$work"

# The same on a RAM disk, where no command waits for a disk: a tmpfs of its
# own where one can be mounted, else /dev/shm.
ram_disk "$out/ram" 1g
whole_run ram_ "$ram_work"
ram_disk_end

# 100,000 small pages in one folder: the cost of each file, not of each byte.
flat="$out/flat"
flat_pages=100000
if [ "$(find "$flat" -maxdepth 1 -name '*.htm' 2>/dev/null | wc -l)" != "$flat_pages" ]; then
  rm -rf "$flat"
  python3 - "$flat" "$flat_pages" <<'PYTHON'
import os, sys
folder, count = sys.argv[1], int(sys.argv[2])
os.makedirs(folder)
for i in range(count):
    with open(os.path.join(folder, f"seite{i:06d}.htm"), "w") as f:
        f.write(f'<html><head>\n<meta name="description" content="Seite {i}">\n'
                f'<title>Seite {i}</title></head>\n<body><p>Text der Seite {i}.</p></body></html>\n')
PYTHON
fi
flat_bytes=$(du -sb --apparent-size "$flat" | cut -f1)
rm -f "$out"/flat_*.rounds
for ((round = 1; round <= 3; ++round)); do
  echo "round $round of 3 ($flat_pages pages in one folder)"
  rm -rf "$work" && cp -r "$flat" "$work"
  (cd "$work" && measure flat_metaclear "$build/metaclear" '*.htm')
  rm -rf "$work" && cp -r "$flat" "$work"
  (cd "$work" && measure flat_floor_par "$build/floor_copy" --parallel '*.htm')
done
rm -rf "$work"

echo
echo "Whole run over the corpus ($bytes bytes, median of $rounds rounds, warm cache):"
table "" "$bytes" metaclear floor floor_par cp sed
ratios ""
echo
echo "The same on a RAM disk ($ram_note):"
table ram_ "$bytes" metaclear floor floor_par cp sed
ratios ram_
echo
echo "$flat_pages pages in one folder ($flat_bytes bytes, median of 3 rounds):"
table flat_ "$flat_bytes" metaclear floor_par
awk -v m="$(median flat_metaclear 1)" -v p="$(median flat_floor_par 1)" \
  'BEGIN {printf "  wall: metaclear/floor_par = %.2f\n", m / p}'

echo
echo "parser_bench (median of $repetitions interleaved runs of at least $min_time s;" \
  "MB/s = 10^6 bytes per CPU second):"
"$build/parser_bench" --benchmark_min_time="$min_time" --benchmark_repetitions="$repetitions" \
  --benchmark_enable_random_interleaving=true --benchmark_out="$out/parser_bench.json" \
  --benchmark_out_format=json >"$out/parser_bench.txt" 2>&1 || {
  cat "$out/parser_bench.txt"
  exit 1
}
python3 - "$out/parser_bench.json" <<'PYTHON'
import json, statistics, sys
# The median of each figure over a benchmark's runs, in the order the
# benchmarks were registered.
repeated = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("run_type", "iteration") == "iteration":
        repeated.setdefault(b.get("run_name", b["name"]), []).append(b)
runs = {}
for name, reps in sorted(repeated.items(), key=lambda item: item[1][0]["family_index"]):
    runs[name] = dict(reps[0])
    for key in ("real_time", "cpu_time", "bytes_per_second"):
        if key in reps[0]:
            runs[name][key] = statistics.median(r[key] for r in reps)
    runs[name]["runs"] = len(reps)
for name, run in runs.items():
    rate = f"{run['bytes_per_second'] / 1e6:8.1f} MB/s" if "bytes_per_second" in run else " " * 13
    print(f"  {name:42} {run['real_time']:9.1f} {run['time_unit']} wall {run['cpu_time']:9.1f}"
          f" {run['time_unit']} CPU {rate}  ({run['runs']} runs)")
# Ratios of two loads taken in turn within one benchmark, the medians of its runs.
def ratio(name):
    reps = repeated.get(name, [])
    return statistics.median(r["ratio"] for r in reps) if reps else None
for name in ("LoadText", "LoadFile", "LoadTextAllMade"):
    slower = ratio(f"BM_InTurn/{name}_libxml2")
    if slower:
        print(f"  BM_{name} / libxml2 SAX on the 100 MB page, in speed, loaded in turn ="
              f" {1 / slower:.2f}")
print("  (LoadTextAllMade asks for every element after the load, which makes them all)")
print("  Time / an ordinary page of the same size, loaded in turn (elements left to be made):")
for name in runs:
    if name.startswith("BM_Pathological/"):
        case = name.split("/", 1)[1]
        beside = runs[f"BM_InTurn/{case}_ordinary"]
        libxml2 = ratio(f"BM_InTurn/libxml2_{case}_ordinary")
        print(f"    {case:22} {ratio(f'BM_InTurn/{case}_ordinary'):6.2f}"
              f"  ({beside['elements']:.0f} against {beside['ordinary_elements']:.0f})"
              + (f"   libxml2 SAX: {libxml2:.2f}" if libxml2 else ""))
PYTHON

echo
rm -rf "$work"
mkdir -p "$work"
cp "$big/page.htm" "$work/"
(cd "$work" && measure big "$build/metaclear" page.htm)
rm -rf "$work"
awk -v kb="$(tail -n 1 "$out/big.rounds" | cut -d' ' -f2)" -v b="$big_bytes" \
  'BEGIN {printf "metaclear on one %d-byte page: peak memory %.1f MB = %.2f bytes per input byte\n",
    b, kb / 1024, kb * 1024 / b}'
# Two large pages in one run: the work ahead holds both documents at once only
# within its budget (a quarter of the memory available), so the peak is at
# most about twice that of one page.
rm -rf "$work"
cp -r "$two" "$work"
(cd "$work" && measure two "$build/metaclear" '*.htm')
rm -rf "$work"
awk -v kb="$(tail -n 1 "$out/two.rounds" | cut -d' ' -f2)" -v b="$two_bytes" \
  'BEGIN {printf "metaclear on two %d-byte pages: peak memory %.1f MB = %.2f bytes per byte of one page\n",
    b, kb / 1024, kb * 1024 / b}'

# One 100 MB page alone, on the disk and on a RAM disk, beside what reading
# it and writing it anew takes (floor_copy, one thread) and the parser's load
# of a page of that size (BM_LoadText, above): the tool should take at most
# twice the two together.
load_s=$(python3 - "$out/parser_bench.json" <<'PYTHON'
import json, statistics, sys
units = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
runs = [b for b in json.load(open(sys.argv[1]))["benchmarks"]
        if b.get("run_name", b["name"]) == "BM_LoadText" and b.get("run_type", "iteration") == "iteration"]
print(statistics.median(b["real_time"] * units[b["time_unit"]] for b in runs))
PYTHON
)
# alone <prefix> <folder>: the rounds of the tool and the floor on the page.
alone() {
  rm -f "$out/$1"*.rounds
  for ((round = 1; round <= rounds; ++round)); do
    rm -rf "$2" && mkdir -p "$2" && cp "$big/page.htm" "$2/"
    (cd "$2" && measure "${1}metaclear" "$build/metaclear" page.htm)
    rm -rf "$2" && mkdir -p "$2" && cp "$big/page.htm" "$2/"
    (cd "$2" && measure "${1}floor" "$build/floor_copy" page.htm)
  done
  rm -rf "$2"
  awk -v place="$3" -v m="$(median "${1}metaclear" 1)" -v f="$(median "${1}floor" 1)" \
    -v l="$load_s" 'BEGIN {
      printf "  %-9s metaclear %.3f s, read and write %.3f s, BM_LoadText %.3f s: metaclear / (both) = %.2f\n",
        place, m / 1e6, f / 1e6, l, m / 1e6 / (f / 1e6 + l)}'
}
echo
echo "One $big_bytes-byte page alone (median of $rounds rounds; the target: 2 at most):"
alone alone_ "$work" disk
ram_disk "$out/ram" 1g
alone alone_ram_ "$ram_work" "RAM disk"
ram_disk_end

# The Windows build under Wine, where it was built: the corpus and the 100 MB
# page in code page 1252 (C.UTF-8) and in the double-byte 932 (ja_JP.UTF-8).
# Each run includes Wine's start and Wine's cost of each file.
wine_exe="$root/build/windows-release/metaclear.exe"
if [ -f "$wine_exe" ] && command -v wine >/dev/null; then
  export WINEDEBUG=-all WINEPREFIX="$root/build/wine"
  wineserver -p 2>/dev/null || true
  wine wineboot --init >/dev/null 2>&1 || true
  echo "The Windows build under Wine (median of 3 rounds):"
  for locale in C.UTF-8 ja_JP.UTF-8; do
    rm -f "$out/wine_${locale}_"*.rounds
    under=(env LANG="$locale" LC_ALL="$locale" wine "$wine_exe")
    for ((round = 1; round <= 3; ++round)); do
      fresh_copy "$work"
      (cd "$work" && measure "wine_${locale}_corpus" "${under[@]}" '*.htm*' /V)
      rm -rf "$work" && mkdir -p "$work" && cp "$big/page.htm" "$work/"
      (cd "$work" && measure "wine_${locale}_big" "${under[@]}" page.htm)
    done
    awk -v l="$locale" -v c="$(median "wine_${locale}_corpus" 1)" \
      -v b="$(median "wine_${locale}_big" 1)" \
      'BEGIN {printf "  %-12s the corpus %.3f s, the 100 MB page %.3f s\n", l, c / 1e6, b / 1e6}'
  done
  rm -rf "$work"
  wineserver -k 2>/dev/null || true
fi
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
bench/all_cores.sh
