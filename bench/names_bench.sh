#!/bin/sh
# Times a whole counter run on a log with many distinct file names (3 million
# lines, 300,000 downloads over 200,000 names) against the floor of any scan
# (grep) and the pipeline a sysop would write instead, into a fresh database
# and into one that already holds the log's files; then the peak memory of
# both runs and the size of the database they leave.
#
#   bench/names_bench.sh [BUILD_DIR] [REPETITIONS]
#
# BUILD_DIR defaults to build (use a Release build); the log is generated
# once into $KVX_NAMES_LOG (default /tmp/kvx-names-log.txt) by make_log.py.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
reps=${2:-5}
korvanex=$(cd "$build" && pwd)/bin/korvanex
log=${KVX_NAMES_LOG:-/tmp/kvx-names-log.txt}

[ -x "$korvanex" ] || { echo "no korvanex in $build/bin" >&2; exit 1; }
if [ ! -f "$log" ]; then
  echo "generating $log"
  python3 "$here/make_log.py" "$log" --names 200000 --lines 3000000 --downloads 300000
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT INT TERM
. "$here/counter_runs.sh"

# Every download line, the outbound mail aside, by file name; the counter
# upper-cases names, so the pipeline does too.
pipeline() {
  grep -E 'DL-|Sent-|Display' "$1" |
    mawk '!/OUTBOUND/ { sub(/\r$/, ""); n = split($NF, p, /[:\\\/]/); print toupper(p[n]) }' |
    sort | uniq -c
}

make_seed
dat_bytes=$(wc -c <"$scratch/seed/FILENBR.DAT")
idx_bytes=$(wc -c <"$scratch/seed/FILENBR.IDX")
entries=$((dat_bytes / 46 - 1))

for t in fresh existing grep pipe; do : >"$scratch/$t.times"; done
i=0
while [ "$i" -lt "$reps" ]; do
  i=$((i + 1))
  time_counter fresh
  time_counter existing
  time_grep
  time_command pipe pipeline "$log"
done

f=$(median <"$scratch/fresh.times")
e=$(median <"$scratch/existing.times")
g=$(median <"$scratch/grep.times")
p=$(median <"$scratch/pipe.times")
printf 'log: %s (%s bytes, %s lines, %s names counted), %s repetitions\n' \
  "$log" "$(wc -c <"$log")" "$(wc -l <"$log")" "$(wc -l <"$scratch/pipe.out")" "$reps"
printf 'korvanex LOG -Q (fresh database):             %.3f s median\n' "$f"
printf 'korvanex LOG -Q (existing, %6d entries):    %.3f s median\n' "$entries" "$e"
printf 'grep -c DL-:                                  %.3f s median\n' "$g"
printf 'grep | mawk | sort | uniq -c:                 %.3f s median\n' "$p"
printf 'fresh:    korvanex / grep: %.2f   pipeline / korvanex: %.2f\n' "$(ratio "$f" "$g")" "$(ratio "$p" "$f")"
printf 'existing: korvanex / grep: %.2f   pipeline / korvanex: %.2f\n' "$(ratio "$e" "$g")" "$(ratio "$p" "$e")"
printf 'database: FILENBR.DAT %s bytes, FILENBR.IDX %s bytes\n' "$dat_bytes" "$idx_bytes"

if [ -x /usr/bin/time ]; then
  printf 'peak memory, fresh:          %s KB\n' "$(peak "$log")"
  printf 'peak memory, existing:       %s KB\n' "$(peak "$log" existing)"
fi
