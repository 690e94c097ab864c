#!/bin/sh
# Times a whole counter run on a year's log against the floor of any scan
# (grep) and the awk one-liner a sysop would write instead, into a fresh
# database and into one that already holds the log's files; then the peak
# memory of a run on the log and on ten copies of it. A run over the log with
# every text the scan acts on spelled otherwise (same bytes, nothing to
# count) shows what reading and searching the log cost on their own.
#
#   bench/counter_bench.sh [BUILD_DIR] [REPETITIONS]
#
# BUILD_DIR defaults to build (use a Release build); the log is generated
# once into $KVX_BENCH_LOG (default /tmp/kvx-bench-log.txt) by make_log.py.
# KVX_BENCH_NO_10X=1 skips the run on ten copies (about 1 GB of scratch).
# KVX_BENCH_CPUS lists the processor sets to time on, blank-separated, each
# as taskset -c takes it, "all" for unpinned: KVX_BENCH_CPUS='all 0 0,1'
# times everything three times and prints each set's figures. Default: all.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
reps=${2:-5}
korvanex=$(cd "$build" && pwd)/bin/korvanex
log=${KVX_BENCH_LOG:-/tmp/kvx-bench-log.txt}

[ -x "$korvanex" ] || { echo "no korvanex in $build/bin" >&2; exit 1; }
if [ ! -f "$log" ]; then
  echo "generating $log"
  python3 "$here/make_log.py" "$log"
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT INT TERM
. "$here/counter_runs.sh"

make_seed
entries=$(($(wc -c <"$scratch/seed/FILENBR.DAT") / 46 - 1))
# The case of one letter changed in each text the counter acts on ("DL-",
# "Sent-", "Display", "calling", " off-line. Calls="): no line counts.
sed -e 's/DL/dL/g; s/Sent-/sEnt-/g; s/Display/dIsplay/g; s/ll/lL/g; s/off-line/oFf-line/g' \
  "$log" >"$scratch/nothing.log"

# The awk one-liner's counts by file name, on processor set $1 as taskset
# -c takes it, or anywhere when blank.
awk_count() {
  ${1:-} awk '/OPUS DL-/ { sub(/\r$/, ""); n = split($NF, p, /[:\\\/]/); c[toupper(p[n])]++ }
       END { for (k in c) print k, c[k] }' "$log" | ${1:-} sort
}

# Times every command reps times on processor set $1 ("all": unpinned) and
# prints the medians and the ratios.
timings() {
  if [ "$1" = all ]; then pin=""; else pin="taskset -c $1"; fi
  for t in fresh existing nothing grep awk; do : >"$scratch/$t.times"; done
  i=0
  while [ "$i" -lt "$reps" ]; do
    i=$((i + 1))
    time_counter fresh "$pin"
    time_counter existing "$pin"
    time_counter nothing "$pin" "$scratch/nothing.log"
    time_grep "$pin"
    time_command awk awk_count "$pin"
  done

  f=$(median <"$scratch/fresh.times")
  e=$(median <"$scratch/existing.times")
  n=$(median <"$scratch/nothing.times")
  g=$(median <"$scratch/grep.times")
  a=$(median <"$scratch/awk.times")
  if [ "$cpus" != all ]; then printf 'processors: %s\n' "$1"; fi
  printf 'log: %s (%s bytes, %s lines), %s repetitions\n' "$log" "$(wc -c <"$log")" "$(wc -l <"$log")" "$reps"
  printf 'korvanex LOG -Q (fresh database):             %.3f s median\n' "$f"
  printf 'korvanex LOG -Q (existing, %5d entries):     %.3f s median\n' "$entries" "$e"
  printf 'korvanex, nothing to count (fresh):          %.3f s median\n' "$n"
  printf 'grep -c DL-:                                  %.3f s median\n' "$g"
  printf 'awk one-liner | sort (%s):                  %.3f s median\n' "$(basename "$(readlink -f "$(command -v awk)")")" "$a"
  printf 'fresh:    korvanex / grep: %.2f   awk / korvanex: %.2f\n' "$(ratio "$f" "$g")" "$(ratio "$a" "$f")"
  printf 'existing: korvanex / grep: %.2f   awk / korvanex: %.2f\n' "$(ratio "$e" "$g")" "$(ratio "$a" "$e")"
  printf 'nothing to count: korvanex / grep: %.2f\n' "$(ratio "$n" "$g")"
}

cpus=${KVX_BENCH_CPUS:-all}
for set in $cpus; do
  timings "$set"
done

if [ -x /usr/bin/time ]; then
  printf 'peak memory, log:            %s KB\n' "$(peak "$log")"
  if [ "${KVX_BENCH_NO_10X:-0}" != 1 ]; then
    for _ in 1 2 3 4 5 6 7 8 9 10; do cat "$log"; done >"$scratch/log10.txt"
    printf 'peak memory, ten copies:     %s KB\n' "$(peak "$scratch/log10.txt")"
    rm -f "$scratch/log10.txt"
  fi
fi
