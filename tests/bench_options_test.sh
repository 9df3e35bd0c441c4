#!/usr/bin/env bash
# The options of the bench programs: --help prints the usage and runs nothing,
# an unknown option or a bad value is a usage error (2), and a short fault
# matrix plans and counts every fault kind under its own name.
# Usage: bench_options_test.sh FAULT_MATRIX PROSHIVON_BENCH
set -u
matrix=$1 bench=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# run NAME EXPECTED_STATUS COMMAND...: a time limit, so that a --help that
# starts the whole run fails instead of taking minutes.
run() {
  local name=$1 expected=$2 status=0
  shift 2
  timeout 60 "$@" >"$work/out" 2>"$work/err" || status=$?
  [ "$status" -eq "$expected" ] || fail "$name: exit status $status, expected $expected"
}
expect_out() { grep -qF -- "$2" "$work/out" || fail "$1: no \"$2\" on stdout"; }
expect_err() { grep -qF -- "$2" "$work/err" || fail "$1: no \"$2\" on stderr"; }

run "fault_matrix --help" 0 "$matrix" --help
for o in --loads --seed; do expect_out "fault_matrix --help" "$o"; done
run "fault_matrix unknown option" 2 "$matrix" --loads 1 --bogus
expect_err "fault_matrix unknown option" "--bogus"
run "fault_matrix --loads without a value" 2 "$matrix" --loads
run "fault_matrix --loads not a number" 2 "$matrix" --loads 12x
run "fault_matrix --seed negative" 2 "$matrix" --seed -1

# Seed 7's first 12 loads plan both a cut-short reply and a vanishing device.
run "fault_matrix 12 loads" 0 "$matrix" --loads 12 --seed 7
planned=$(grep '^faults planned:' "$work/out")
for kind in drop status fcs trickle garbage echo short vanish; do
  grep -qE "[:,] $kind [0-9]+" <<<"$planned" || fail "fault_matrix: \"$kind\" is not counted: $planned"
done
for kind in short vanish; do
  grep -qE "[:,] $kind [1-9]" <<<"$planned" || fail "fault_matrix: no \"$kind\" fault planned: $planned"
done

run "proshivon-bench --help" 0 "$bench" --help
expect_out "proshivon-bench --help" "--quick"
run "proshivon-bench unknown option" 2 "$bench" --quick --bogus
expect_err "proshivon-bench unknown option" "--bogus"

if [ "$failures" -ne 0 ]; then
  echo "bench options: $failures checks failed" >&2
  exit 1
fi
echo "bench options: all checks passed"
