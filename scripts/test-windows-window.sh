#!/usr/bin/env bash
# The Windows window under Wine, headless (Wine's null graphics driver):
# proshivon.exe driven by window messages from proshivon-window-driver.exe
# against the simulated device (built natively) on a pseudo-terminal mapped as
# COM1. A whole load with the device's memory compared, the About and
# properties boxes, a port change; a stop mid-load with the guarded close; a
# port that cannot be opened at start. With --screenshot, instead: the window
# after a load on a virtual X display, written to docs/window-windows.png.
set -euo pipefail
cd "$(dirname "$0")/.."
screenshot=false
[ "${1:-}" = --screenshot ] && screenshot=true
scripts/install-deps.sh --with-windows
$screenshot && scripts/install-deps.sh --with-screenshot
native=${BUILD_DIR:-build}
win=${WIN_BUILD_DIR:-build-win}

cmake -S . -B "$win" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DPROSHIVON_WERROR=ON >/dev/null
cmake --build "$win" --target proshivon proshivon-window-driver
[ -f "$native/build.ninja" ] || cmake -S . -B "$native" -G Ninja -DPROSHIVON_WERROR=ON >/dev/null
cmake --build "$native" --target proshivon-sim proshivon-cli

. scripts/wine-session.sh
export LANG=C.UTF-8

echo "== Wine prefix, COM1 on a pseudo-terminal, COM2 on a folder"
"$wine" wineboot -i >"$work/wineboot.log" 2>&1
if ! $screenshot; then
  "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /t REG_SZ /d null /f >/dev/null 2>&1
fi
"$wine" reg add 'HKLM\Software\Wine\Ports' /v COM1 /t REG_SZ /d "$work/com1" /f >/dev/null 2>&1
"$wine" reg add 'HKLM\Software\Wine\Ports' /v COM2 /t REG_SZ /d "$work" /f >/dev/null 2>&1
settings='HKCU\Software\Kvarnis\proshivon\Settings'
"$wine" reg add "$settings" /v HexFilePath /t REG_SZ /d "$("$wine" winepath -w "$PWD/examples/ke7-demo.hex" 2>/dev/null)" \
  /f >/dev/null 2>&1
"$wineserver" -k 2>/dev/null || true
"$wineserver" -w
"$wineserver" -p

"$native/bin/proshivon-cli" load examples/ke7-demo.hex --simulate --sim-fast --sim-dump "$work/expected.bin" -q \
  >/dev/null

# Starts the window in the background.
start_window() {
  "$wine" "$win/bin/proshivon.exe" >"$work/window.out" 2>&1 &
  pids=($!)
}
# drive STEP...: the driver's steps against the running window.
drive() {
  local status=0
  "$wine" "$win/bin/proshivon-window-driver.exe" "$@" >"$work/driver.out" 2>&1 || status=$?
  sed 's/^/    /' "$work/driver.out"
  [ "$status" -eq 0 ] || { echo "FAIL: the window did not do as described" >&2; exit 1; }
}
end_window() {
  wait "${pids[@]}" 2>/dev/null || true
  pids=()
}
# Control ids: 1 Закрыть, 1005 state picture, 1008 status line, 1009 port
# info, 1010 address, 1013 progress text, 1020 load button, 1037 "?", 1038
# loader version; StatePicture: 1 Loading, 2 Completed, 3 Failed, 4 Attention,
# 5 Ready. 65535 is a message box's text.

if $screenshot; then
  display=:$((90 + RANDOM % 100))
  Xvfb "$display" -screen 0 800x600x24 >/dev/null 2>&1 &
  pids+=($!)
  xvfb=$!
  export DISPLAY=$display
  sleep 1
  start_sim com1 --pace --dump "$work/memory.bin"
  "$wine" "$win/bin/proshivon.exe" >"$work/window.out" 2>&1 &
  window=$!
  # The identification ends with the same status text: the load's end is its
  # time and the commands enabled again.
  drive 'click|1020' 'prefix|1013|Время загрузки:' 'enabled|1|1'
  sleep 1
  id=$(xdotool search --name 'Прошивон КЭ-7' | head -n 1)
  xwd -id "$id" -silent >"$work/window.xwd"
  convert-im6.q16 "$work/window.xwd" docs/window-windows.png
  drive 'click|1'
  wait "$window" || true
  kill "$xvfb" 2>/dev/null || true
  echo "docs/window-windows.png"
  exit 0
fi

echo "== a whole load, About, properties, a port change"
start_sim com1 --dump "$work/memory.bin"
start_window
drive 'title|Прошивон КЭ-7 (версия 2.0)' 'text|1008|Готов к работе...' 'text|1009|COM 1   1200' 'state|5' \
  'text|1010|Memory' 'text|1013|Начальное состояние' 'text|1038|' \
  'click|1020' 'text|1008|Успешно завершена...' 'state|2' 'prefix|1013|Время загрузки:' \
  'text|1038|Внутрикристальный загрузчик: 0102.00.07' 'text|1010|0x1000' 'text|1020|Загрузка' 'enabled|1|1' \
  'progress-full' \
  'sys|16' 'box|О программе...|1040|Прошивон КЭ-7 version 2.0' \
  'click|1037' 'box|Свойства файла|65535|СВОЙСТВА ФАЙЛА:' \
  'port|3' 'text|1008|Успешно завершена...' \
  'click|1' 'gone'
end_window
stop_sims
cmp "$work/memory.bin" "$work/expected.bin" || { echo "FAIL: the device's memory differs from the image" >&2; exit 1; }
echo "ok  the device's memory is the image"
# Only an opened port is remembered: COM3 was picked, never opened.
"$wine" reg query "$settings" /v CommNum 2>/dev/null | grep -q 'REG_DWORD.*0x1' ||
  { echo "FAIL: CommNum is not 1" >&2; exit 1; }
# A COM entry names no line by its path: the store keeps its two values.
if "$wine" reg query "$settings" /v PortPath >/dev/null 2>&1; then
  echo "FAIL: a port pick stored PortPath" >&2
  exit 1
fi

echo "== a stop mid-load; every close refused meanwhile"
start_sim com1 --pace
start_window
drive 'click|1020' 'prefix|1013|Выполнено' 'text|1020|СТОП!' 'enabled|1|0' \
  'close' 'box|Информация|65535|Нельзя завершить работу, пока не прекращен процесс загрузки!' \
  'escape' 'box|Информация|65535|Нельзя завершить работу, пока не прекращен процесс загрузки!' \
  'click|1020' 'text|1008|СТОП от пользователя...' 'state|3' 'prefix|1013|Время загрузки:' 'enabled|1|1' \
  'close' 'gone'
end_window
stop_sims

echo "== a port that cannot be opened at start"
# COM2 names a folder: opening it as a line is refused, as a port held by
# another program is (Wine shares a pseudo-terminal, so one cannot be held).
"$wine" reg add "$settings" /v CommNum /t REG_DWORD /d 2 /f >/dev/null 2>&1
start_window
drive 'text|1008|СОМ - порт занят!' 'text|1009|Занят!' 'state|4' 'enabled|1020|1' 'escape' 'gone'
end_window

echo "Windows window: all passed"
