#!/bin/sh
# Times a whole counter run on a year's log against the floor of any scan
# (grep) and the awk one-liner a sysop would write instead.
#
#   bench/counter_bench.sh [BUILD_DIR] [REPETITIONS]
#
# BUILD_DIR defaults to build (use a Release build); the log is generated
# once into $KVX_BENCH_LOG (default /tmp/kvx-bench-log.txt) by make_log.py.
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

now() { date +%s.%N; }
elapsed() { echo "$2 - $1" | bc -l; }

# Median of the numbers on standard input.
median() {
  sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

: >"$scratch/korvanex.times"
: >"$scratch/grep.times"
: >"$scratch/awk.times"
i=0
while [ "$i" -lt "$reps" ]; do
  i=$((i + 1))
  run="$scratch/run$i"
  mkdir "$run"
  t0=$(now)
  (cd "$run" && "$korvanex" "$log" -Q >/dev/null)
  t1=$(now)
  elapsed "$t0" "$t1" >>"$scratch/korvanex.times"
  rm -rf "$run"

  t0=$(now)
  # Not to /dev/null: GNU grep then stops at the first match.
  grep -c 'DL-' "$log" >"$scratch/grep.out"
  t1=$(now)
  elapsed "$t0" "$t1" >>"$scratch/grep.times"

  t0=$(now)
  awk '/OPUS DL-/ { sub(/\r$/, ""); n = split($NF, p, /[:\\\/]/); c[toupper(p[n])]++ }
       END { for (k in c) print k, c[k] }' "$log" | sort >"$scratch/awk.out"
  t1=$(now)
  elapsed "$t0" "$t1" >>"$scratch/awk.times"
done

k=$(median <"$scratch/korvanex.times")
g=$(median <"$scratch/grep.times")
a=$(median <"$scratch/awk.times")
printf 'log: %s (%s bytes, %s lines), %s repetitions\n' "$log" "$(wc -c <"$log")" "$(wc -l <"$log")" "$reps"
printf 'korvanex LOG -Q (fresh database): %.3f s median\n' "$k"
printf 'grep -c DL-:                      %.3f s median\n' "$g"
printf 'awk one-liner | sort:             %.3f s median\n' "$a"
printf 'korvanex / grep: %.1f   korvanex / awk: %.2f\n' "$(echo "$k / $g" | bc -l)" "$(echo "$k / $a" | bc -l)"
