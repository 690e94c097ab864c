# The steps both counter benchmarks time, sourced by counter_bench.sh and
# names_bench.sh once they have set $korvanex (the program), $log (the log
# it counts) and $scratch (an empty folder of their own).

now() { date +%s.%N; }
elapsed() { echo "$2 - $1" | bc -l; }
ratio() { echo "$1 / $2" | bc -l; }

# Median of the numbers on standard input.
median() {
  sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# The existing database, in $scratch/seed: what one run over the log leaves
# behind.
make_seed() {
  mkdir "$scratch/seed"
  (cd "$scratch/seed" && "$korvanex" "$log" -Q >/dev/null && rm -f FILENBR.RPT)
}

# A folder to run in: empty for "fresh", a copy of the seed for "existing".
prepare_run() {
  mkdir "$2"
  if [ "$1" = existing ]; then cp "$scratch/seed/FILENBR.DAT" "$scratch/seed/FILENBR.IDX" "$2/"; fi
}

# One run of korvanex over the log, fresh or existing ($1), its time added
# to $scratch/$1.times; $2, when given, is put before it (taskset -c ...);
# $3, when given, is the log instead of $log.
time_counter() {
  prepare_run "$1" "$scratch/run"
  t0=$(now)
  (cd "$scratch/run" && ${2:-} "$korvanex" "${3:-$log}" -Q >/dev/null)
  t1=$(now)
  elapsed "$t0" "$t1" >>"$scratch/$1.times"
  rm -rf "$scratch/run"
}

# One run of the command "$2 ...", its output in $scratch/$1.out (not
# /dev/null: GNU grep then stops at the first match) and its time added to
# $scratch/$1.times.
time_command() {
  name=$1
  shift
  t0=$(now)
  "$@" >"$scratch/$name.out"
  t1=$(now)
  elapsed "$t0" "$t1" >>"$scratch/$name.times"
}

# One run of grep -c DL- over the log, timed as grep; $1 as for time_counter.
time_grep() {
  time_command grep ${1:-} grep -c 'DL-' "$log"
}

# Peak resident memory in kilobytes of one run over $1, fresh or existing
# ($2, default fresh).
peak() {
  prepare_run "${2:-fresh}" "$scratch/mem"
  (cd "$scratch/mem" && /usr/bin/time -f '%M' -o "$scratch/mem.kb" "$korvanex" "$1" -Q >/dev/null)
  rm -rf "$scratch/mem"
  cat "$scratch/mem.kb"
}
