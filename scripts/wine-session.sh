# Sourced by the Windows test scripts: a Wine prefix in a scratch folder
# ($work), the simulated devices on COM links in it, and a cleanup that ends
# every process the script started, on success, failure and Ctrl-C alike.
# Needs $native, the native build with proshivon-sim.
work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all
wine=$(command -v wine || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
session_name=$(basename "$0" .sh)
# Every process started in the background is in `sims` (the simulated
# devices) or `pids` (the rest) until it has ended and been waited for.
sims=()
pids=()
# stop_sims: each simulator runs in a session of its own (sim-session.py), a
# process group that is ended whole: the simulator goes even if its session
# script went first.
stop_sims() {
  local pid
  for pid in "${sims[@]}"; do
    kill -- -"$pid" 2>/dev/null || kill "$pid" 2>/dev/null || true
  done
  [ ${#sims[@]} -eq 0 ] || wait "${sims[@]}" 2>/dev/null || true
  sims=()
}
cleanup() {
  local status=$?
  trap - EXIT INT TERM
  stop_sims
  if [ ${#pids[@]} -ne 0 ]; then
    kill "${pids[@]}" 2>/dev/null || true
    wait "${pids[@]}" 2>/dev/null || true
  fi
  "$wineserver" -k 2>/dev/null || true
  # Anything still running with the work folder in its command line (a
  # simulator on its COM link) was left behind: a fault of the script.
  local left
  left=$(pgrep -f -- "$work/" || true)
  if [ -n "$left" ]; then
    echo "$session_name: processes left running:" >&2
    ps -o pid=,args= -p "${left//$'\n'/,}" >&2 || true
    kill $left 2>/dev/null || true
    [ "$status" -ne 0 ] || status=1
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# start_sim comN [DEVICE OPTIONS]: a simulated device behind the link of comN.
start_sim() {
  local link=$work/$1
  shift
  rm -f "$link"
  scripts/sim-session.py "$link" "$native/bin/proshivon-sim" "$@" >"$link.log" 2>&1 &
  sims+=($!)
  for _ in $(seq 200); do
    [ -L "$link" ] && return 0
    sleep 0.05
  done
  echo "the simulated device made no line" >&2
  cat "$link.log" >&2
  exit 1
}
