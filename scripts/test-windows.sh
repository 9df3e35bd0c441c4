#!/usr/bin/env bash
# The Windows command line under Wine: the cross build (cmake/mingw-w64.cmake),
# its unit tests under ctest, then proshivon-cli.exe against the simulated
# device (built natively) on pseudo-terminals mapped as COM7 and COM8: a whole
# load with the device's memory compared, two devices at once, a stop by
# Ctrl-C, and a device that never answers.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --with-windows
native=${BUILD_DIR:-build}
win=${WIN_BUILD_DIR:-build-win}

echo "== cross build"
cmake -S . -B "$win" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DPROSHIVON_WERROR=ON >/dev/null
cmake --build "$win"
[ -f "$native/build.ninja" ] || cmake -S . -B "$native" -G Ninja -DPROSHIVON_WERROR=ON >/dev/null
cmake --build "$native" --target proshivon-sim proshivon-cli

exe=$win/bin/proshivon-cli.exe
# One exe: it needs nothing beyond the system's own DLLs.
for dll in $(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\tDLL Name: //p' | tr '[:upper:]' '[:lower:]'); do
  case $dll in
    kernel32.dll | msvcrt.dll | advapi32.dll | shell32.dll | user32.dll) ;;
    *) echo "$exe needs $dll" >&2; exit 1 ;;
  esac
done

work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all
wine=$(command -v wine || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
# Every process this script starts in the background is in `sims` (the
# simulated devices) or `pids` (the rest) until it has ended and been waited
# for; the cleanup ends what is left, on success, failure and Ctrl-C alike.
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
  # simulator on its COM link) was left behind: a fault of this script.
  local left
  left=$(pgrep -f -- "$work/" || true)
  if [ -n "$left" ]; then
    echo "test-windows: processes left running:" >&2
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

echo "== Wine prefix, COM7 and COM8 on pseudo-terminals"
"$wine" wineboot -i >"$work/wineboot.log" 2>&1
for com in COM7 COM8; do
  "$wine" reg add 'HKLM\Software\Wine\Ports' /v $com /t REG_SZ /d "$work/${com,,}" /f >/dev/null 2>&1
done
# The server reads the port map when it starts; one server for the whole run.
"$wineserver" -k 2>/dev/null || true
"$wineserver" -w
"$wineserver" -p

echo "== unit tests under Wine"
(cd "$win" && ctest --output-on-failure -j2)

echo "== proshivon-cli.exe against the simulated device"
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
# Output to files: a test driver reading Wine's output through pipes can hang
# at the exe's exit.
status=0
run() {
  status=0
  "$wine" "$exe" "$@" >"$work/out.txt" 2>"$work/err.txt" || status=$?
}
fail() {
  echo "FAIL: $*" >&2
  echo "-- stdout:" >&2
  cat "$work/out.txt" >&2
  echo "-- stderr:" >&2
  cat "$work/err.txt" >&2
  exit 1
}
expect_status() {
  [ "$status" -eq "$2" ] || fail "$1: exit status $status, expected $2"
  echo "ok  $1 (exit status $status)"
}
expect_text() {
  grep -qF -- "$2" "$work/out.txt" "$work/err.txt" || fail "$1: no \"$2\""
}

run --help
expect_status "--help" 0
expect_text "--help" "Ctrl-C"
run ports
expect_status "ports" 0
expect_text "ports" "COM7"

# The image as the device must hold it: a load of the native build into its
# own simulated device, which it checks byte for byte.
"$native/bin/proshivon-cli" load examples/ke7-demo.hex --simulate --sim-fast --sim-dump "$work/expected.bin" -q \
  >/dev/null
start_sim com7 --dump "$work/memory.bin"
run load examples/ke7-demo.hex --port COM7 --save-port
stop_sims
expect_status "load" 0
cmp "$work/memory.bin" "$work/expected.bin" || fail "load: the device's memory differs from the image"
# UTF-8 in a file, with the line ends of Windows.
grep -q $'^Выполнено: 100 %\r$' "$work/out.txt" || fail "load: no UTF-8 \"Выполнено: 100 %\" line"
"$wine" reg query 'HKCU\Software\Kvarnis\proshivon-cli\Settings' /v CommNum 2>/dev/null | grep -q 'REG_DWORD.*0x7' ||
  fail "load: CommNum 7 is not in the registry"
echo "ok  the device's memory is the image; CommNum 7 remembered"

# Two devices at once, each on its own port and threads.
start_sim com7 --dump "$work/memory7.bin"
start_sim com8 --dump "$work/memory8.bin"
run load examples/ke7-demo.hex --port COM7,COM8
stop_sims
expect_status "two ports" 0
for m in memory7 memory8; do
  cmp "$work/$m.bin" "$work/expected.bin" || fail "two ports: $m differs from the image"
done

# Ctrl-C during the sectors: the console control event stops the load cleanly.
start_sim com7 --pace
"$wine" "$exe" load examples/ke7-demo.hex --port COM7 >"$work/out.txt" 2>"$work/err.txt" &
cli=$!
pids=("$cli")
# Wine may be slow to start on a busy machine: up to 30 s for the first sector.
for _ in $(seq 600); do
  grep -q "Выполнено" "$work/out.txt" && break
  kill -0 "$cli" 2>/dev/null || break
  sleep 0.05
done
if ! kill -INT "$cli" 2>/dev/null; then
  wait "$cli" || true
  pids=()
  fail "Ctrl-C: the load ended before the signal"
fi
status=0
wait "$cli" || status=$?
pids=()
stop_sims
expect_status "Ctrl-C" 130
expect_text "Ctrl-C" "СТОП от пользователя..."

# A device that never answers: the time-outs run out (shortened 10 times).
start_sim com7 --fault 'drop:any:*'
PROSHIVON_TIME_SCALE=0.1 run identify --port COM7
stop_sims
expect_status "no answer" 5
expect_text "no answer" "Прибор не отвечает!"

echo "Windows: all passed"
