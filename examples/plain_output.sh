#!/usr/bin/env bash
# Redirected output is plain text: runs both programs with standard output
# and standard error going to files (a normal run, the help screens, a
# missing file) and fails when any of it holds an escape sequence or a bell.
# Usage: plain_output.sh BIN_DIR EXAMPLES_DIR SCRATCH_DIR
set -euo pipefail

bin=$1
examples=$2
scratch=$3

rm -rf "$scratch"
mkdir -p "$scratch"
cp "$examples/ACTIVITY.LOG" "$examples/OKDATA.DAT" "$scratch/"
cd "$scratch"

status=0
check() {
  local want=$1
  shift
  local rc=0
  "$@" >out.txt 2>err.txt </dev/null || rc=$?
  if [[ $rc -ne $want ]]; then
    echo "FAIL: '$*' ended with $rc, expected $want" >&2
    status=1
  fi
  if LC_ALL=C grep -q $'[\x1b\x07]' out.txt err.txt; then
    echo "FAIL: '$*' wrote an escape sequence or a bell to redirected output" >&2
    status=1
  fi
  if ! [[ -s out.txt ]]; then
    echo "FAIL: '$*' wrote nothing to standard output" >&2
    status=1
  fi
}

check 1 "$bin/korvanex"
check 1 "$bin/korvanex" NOSUCH.LOG
check 1 "$bin/korvanex" ACTIVITY.LOG -X
check 0 "$bin/korvanex" ACTIVITY.LOG
check 0 "$bin/korvanex" ACTIVITY.LOG -T
check 1 "$bin/meldrake"
check 6 "$bin/meldrake" -SNOSUCH.DAT
check 0 "$bin/meldrake" -SOKDATA.DAT

exit $status
