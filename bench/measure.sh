# The timing of bench/run.sh and bench/all_cores.sh, sourced by both; they
# set $out, the folder of the rounds.

# The time the host of a virtual machine ran something else while this
# machine's processors had work (steal), summed over the processors, in clock
# ticks; 0 where the system does not count it.
steal_ticks() {
  if [ -r /proc/stat ]; then
    awk '/^cpu / {print $9 + 0; found = 1; exit} END {if (!found) print 0}' /proc/stat
  else
    echo 0
  fi
}

# measure <name> <command...>: one timed run; appends "wall-microseconds peak-KB cpu-seconds
# steal-seconds".
measure() {
  local name=$1
  shift
  sync
  local start end steal
  steal=$(steal_ticks)
  start=$(date +%s%N)
  /usr/bin/time -f '%M %U %S' -o "$out/time.txt" "$@" </dev/null >"$out/$name.out"
  end=$(date +%s%N)
  steal=$(($(steal_ticks) - steal))
  echo "$(((end - start) / 1000)) $(tail -n 1 "$out/time.txt" | awk '{print $1, $2 + $3}')" \
    "$(awk -v t="$steal" -v hz="$(getconf CLK_TCK)" 'BEGIN {printf "%.2f", t / hz}')" \
    >>"$out/$name.rounds"
}

# stolen <name> <processors>: the median share, in per cent, of the
# processors' time in a command's rounds that the host took (steal): where it
# is high, the machine had fewer processors than it says.
stolen() {
  awk -v n="$2" '{print ($1 > 0 ? 100 * $4 / ($1 / 1e6 * n) : 0)}' "$out/$1.rounds" | sort -n |
    awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}

# median <name> <column>: the median of one column of a command's rounds.
median() {
  sort -n -k"$2" "$out/$1.rounds" | awk -v column="$2" '{v[NR] = $column}
    END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}

# ram_disk <folder> <size>: a RAM disk to work on, where no command waits for
# a disk: a tmpfs of its own mounted at folder where one can be mounted, else
# a folder in /dev/shm. Sets ram_work (the folder to work in, not made yet)
# and ram_note; ram_disk_end takes it away again.
ram_disk() {
  ram_mount=$1
  mkdir -p "$ram_mount"
  if mountpoint -q "$ram_mount" || mount -t tmpfs -o size="$2" tmpfs "$ram_mount" 2>/dev/null; then
    ram_note="tmpfs at $ram_mount"
    ram_work="$ram_mount/work"
    ram_mounted=1
  else
    ram_work=$(mktemp -d /dev/shm/metaclear-bench.XXXXXX)/work
    ram_note="/dev/shm"
    ram_mounted=0
  fi
}
ram_disk_end() {
  if [ "$ram_mounted" = 1 ]; then umount "$ram_mount"; else rm -rf "$(dirname "$ram_work")"; fi
}
