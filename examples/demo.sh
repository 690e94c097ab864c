#!/usr/bin/env bash
# The demo: count the sample activity log, show the download report, then
# look for removal candidates in the sample file list and show that report.
# Usage: demo.sh BIN_DIR EXAMPLES_DIR SCRATCH_DIR
set -euo pipefail

bin=$1
examples=$2
scratch=$3

fail() {
  echo "DEMO FAILED: $*" >&2
  exit 1
}

[[ -x "$bin/korvanex" ]] || fail "$bin/korvanex is not built"
[[ -x "$bin/meldrake" ]] || fail "$bin/meldrake is not built"

rm -rf "$scratch"
mkdir -p "$scratch"
cp "$examples/ACTIVITY.LOG" "$examples/OKDATA.DAT" "$scratch/"
cd "$scratch"

# Reports are written with CR LF line ends; show them without the CRs.
show() {
  echo "----- $1 -----"
  tr -d '\r' <"$1"
  echo "----- end of $1 -----"
}

run() {
  echo
  echo "\$ $*"
  local rc=0
  "$@" </dev/null || rc=$?
  [[ $rc -eq 0 ]] || fail "$(basename "$1") ended with exit code $rc"
}

run "$bin/korvanex" ACTIVITY.LOG
[[ -f FILENBR.RPT ]] || fail "korvanex wrote no FILENBR.RPT"
[[ -f FILENBR.DAT && -f FILENBR.IDX ]] || fail "korvanex left no count database"
show FILENBR.RPT

# meldrake writes its report under the same default name, FILENBR.RPT.
run "$bin/meldrake" -SOKDATA.DAT
[[ -f FILENBR.RPT ]] || fail "meldrake wrote no FILENBR.RPT"
show FILENBR.RPT

echo
echo "The demo's files are in $scratch"
