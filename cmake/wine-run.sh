#!/bin/sh
# ctest's emulator for the Windows test programs: WINE PROGRAM [ARGS], with
# the program's output taken through a file, since Wine may hang at a
# program's exit while a pipe carries its output.
wine=$1
shift
out=$(mktemp)
status=0
"$wine" "$@" >"$out" 2>&1 || status=$?
cat "$out"
rm -f "$out"
exit "$status"
