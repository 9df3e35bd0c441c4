#!/usr/bin/env bash
# Takes docs/window.png: the window after a whole load into the simulated
# device (paced like a real line), on a virtual X display.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --with-screenshot
scripts/build.sh

work=$(mktemp -d)
export XDG_CONFIG_HOME=$work
display=:$((90 + RANDOM % 100))
# The X server, the simulator and the window end with this script, on
# success, failure and Ctrl-C alike.
pids=()
cleanup() {
  local status=$?
  trap - EXIT INT TERM
  if [ ${#pids[@]} -ne 0 ]; then
    kill "${pids[@]}" 2>/dev/null || true
    wait "${pids[@]}" 2>/dev/null || true
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

Xvfb "$display" -screen 0 800x600x24 >/dev/null 2>&1 & pids+=($!)
build/bin/proshivon-sim --pace --link "$work/Kvarnis/ports/com1" --dump "$work/memory.bin" >/dev/null & pids+=($!)
sleep 1
DISPLAY=$display PROSHIVON_AUTOLOAD=1 build/bin/proshivon examples/ke7-demo.hex >/dev/null 2>&1 & pids+=($!)

for _ in $(seq 1 120); do
  [ -s "$work/memory.bin" ] && break
  sleep 0.5
done
[ -s "$work/memory.bin" ] || { echo "the load did not finish" >&2; exit 1; }
sleep 1.5
window=$(DISPLAY=$display xdotool search --name 'Прошивон КЭ-7' | head -n 1)
DISPLAY=$display xwd -id "$window" -silent > "$work/window.xwd"
convert-im6.q16 "$work/window.xwd" docs/window.png
echo "docs/window.png"
