# The timing of bench/run.sh and bench/all_cores.sh, sourced by both; they
# set $out, the folder of the rounds.

# measure <name> <command...>: one timed run; appends "wall-microseconds peak-KB cpu-seconds".
measure() {
  local name=$1
  shift
  sync
  local start end
  start=$(date +%s%N)
  /usr/bin/time -f '%M %U %S' -o "$out/time.txt" "$@" </dev/null >"$out/$name.out"
  end=$(date +%s%N)
  echo "$(((end - start) / 1000)) $(tail -n 1 "$out/time.txt" | awk '{print $1, $2 + $3}')" \
    >>"$out/$name.rounds"
}

# median <name> <column>: the median of one column of a command's rounds.
median() {
  sort -n -k"$2" "$out/$1.rounds" | awk -v column="$2" '{v[NR] = $column}
    END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}
