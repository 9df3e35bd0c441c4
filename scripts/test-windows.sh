#!/usr/bin/env bash
# The Windows programs under Wine: the cross build (cmake/mingw-w64.cmake, in
# Release as the installer takes it), the exes' resources, imports and
# stripping, the unit tests under ctest, then proshivon-cli.exe against the
# simulated device (built natively) on pseudo-terminals mapped as COM7 and
# COM8: a whole load with the device's memory compared, two devices at once, a
# stop by Ctrl-C, and a device that never answers; last the installer: install,
# upgrade by a newer one, uninstall.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --with-windows
native=${BUILD_DIR:-build}
win=${WIN_BUILD_DIR:-build-win}

echo "== cross build"
cmake -S . -B "$win" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DPROSHIVON_WERROR=ON >/dev/null
cmake --build "$win"
[ -f "$native/build.ninja" ] || cmake -S . -B "$native" -G Ninja -DPROSHIVON_WERROR=ON >/dev/null
cmake --build "$native" --target proshivon-sim proshivon-cli

exe=$win/bin/proshivon-cli.exe
window_exe=$win/bin/proshivon.exe
exes=("$exe")
[ -f "$window_exe" ] && exes+=("$window_exe")
echo "== the exes: system DLLs only, stripped, version, icon and manifest"
for x in "${exes[@]}"; do
  # One exe each: nothing beyond the system's own DLLs.
  for dll in $(x86_64-w64-mingw32-objdump -p "$x" | sed -n 's/^\tDLL Name: //p' | tr '[:upper:]' '[:lower:]'); do
    case $dll in
      kernel32.dll | msvcrt.dll | advapi32.dll | shell32.dll | user32.dll | gdi32.dll | comctl32.dll | comdlg32.dll) ;;
      ole32.dll | oleaut32.dll | uxtheme.dll | version.dll | shlwapi.dll | setupapi.dll) ;;
      *) echo "$x needs $dll" >&2; exit 1 ;;
    esac
  done
  # Stripped: no symbol table, no debug sections.
  if ! x86_64-w64-mingw32-objdump -t "$x" | grep -q 'no symbols' ||
    x86_64-w64-mingw32-objdump -h "$x" | grep -q ' \.debug_'; then
    echo "$x is not stripped" >&2
    exit 1
  fi
done
# The resources, read from the files: the version block's texts, the icons and
# pictures by number, the manifest.
product=$(sed -n 's/.*kProductName = "\(.*\)";/\1/p' "$win/generated/proshivon/version.h")
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$win/CMakeCache.txt")
python3 - "$product" "$version" "${exes[@]}" <<'PYTHON'
import struct
import sys

RT_BITMAP, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 2, 14, 16, 24


def resources(path):
    """{(type, number): data} of a PE32+ file's resources, first language of each."""
    data = open(path, "rb").read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    optional = pe + 24
    rva = struct.unpack_from("<I", data, optional + 112 + 2 * 8)[0]  # data directory 2
    if rva == 0:
        return {}

    def offset(address):
        for i in range(sections):
            vsize, vaddr, rsize, raw = struct.unpack_from("<IIII", data, optional + optional_size + 40 * i + 8)
            if vaddr <= address < vaddr + max(vsize, rsize):
                return address - vaddr + raw
        raise ValueError("address outside the sections")

    base = offset(rva)

    def entries(at):
        named, ids = struct.unpack_from("<HH", data, base + at + 12)
        for i in range(named + ids):
            yield struct.unpack_from("<II", data, base + at + 16 + 8 * i)

    found = {}
    for kind, names in entries(0):
        for number, languages in entries(names & 0x7FFFFFFF):
            leaf = next(entries(languages & 0x7FFFFFFF))[1]
            address, size = struct.unpack_from("<II", data, base + leaf)
            found[(kind, number)] = data[offset(address):offset(address) + size]
    return found


def version_texts(block):
    """The texts of a VS_VERSIONINFO block's StringFileInfo tables."""
    texts = {}

    def walk(at, end, depth):
        # Depth 0 the block itself (its value the fixed part), 1 the
        # StringFileInfo and VarFileInfo, 2 a table per language, 3 a text.
        while at + 6 <= end:
            length, value_length = struct.unpack_from("<HH", block, at)
            if length == 0:
                break
            key_end = at + 6
            while block[key_end:key_end + 2] != b"\0\0":
                key_end += 2
            key = block[at + 6:key_end].decode("utf-16-le")
            value = (key_end + 2 + 3) & ~3
            if depth == 0:
                walk((value + value_length + 3) & ~3, at + length, 1)
            elif depth == 1 and key == "StringFileInfo" or depth == 2:
                walk(value, at + length, depth + 1)
            elif depth == 3:
                texts[key] = block[value:value + 2 * value_length].decode("utf-16-le").rstrip("\0")
            at = (at + length + 3) & ~3

    walk(0, len(block), 0)
    return texts


product, version, *exes = sys.argv[1:]
failed = False
for path in exes:
    found = resources(path)
    name = path.rsplit("/", 1)[-1]
    window = name == "proshivon.exe"
    texts = version_texts(found.get((RT_VERSION, 1), b""))
    expected = {"ProductName": product, "ProductVersion": version, "FileVersion": version, "OriginalFilename": name}
    wrong = {k: texts.get(k) for k, v in expected.items() if texts.get(k) != v}
    manifest = found.get((RT_MANIFEST, 1), b"").decode("utf-8", "replace")
    missing = [f"icon {n}" for n in [128] + ([137, 138] if window else []) if (RT_GROUP_ICON, n) not in found]
    missing += [f"picture {n}" for n in (range(129, 135) if window else []) if (RT_BITMAP, n) not in found]
    missing += [f"manifest: {t}" for t in ("Microsoft.Windows.Common-Controls", "dpiAware") if t not in manifest]
    if wrong or missing:
        print(f"{name}: version texts {wrong}, missing {missing}", file=sys.stderr)
        failed = True
    else:
        print(f"ok  {name}: {texts['ProductName']} {texts['FileVersion']}, icons, manifest")
sys.exit(1 if failed else 0)
PYTHON

. scripts/wine-session.sh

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

echo "== the installer: install, upgrade, uninstall"
msi=$(scripts/package-windows.sh 2>"$work/package.log") || { cat "$work/package.log" >&2; exit 1; }
grep '^package-windows:' "$work/package.log" || true
# A later build of the same product: the same upgrade code, a higher version.
newer_wxs=$win/packaging/windows/newer.wxs
sed 's/\(<Product [^>]*Version="\)[^"]*"/\199.0.0"/' "$win/packaging/windows/proshivon.wxs" >"$newer_wxs"
grep -q 'Version="99.0.0"' "$newer_wxs" || { echo "no version to raise in the installer's source" >&2; exit 1; }
(cd "$win/packaging/windows" && wixl -a x64 -o "$work/newer.msi" newer.wxs)
rm -f "$newer_wxs"

folder="$WINEPREFIX/drive_c/Program Files/Kvarnis/Proshivon KE-7"
installed=("$folder/proshivon-cli.exe")
if [ -f "$window_exe" ]; then
  installed+=("$folder/proshivon.exe")
fi
# msi_installed: what the installer put in place, and its uninstall entry at VERSION.
msi_installed() {
  local path entries what="${#installed[@]} exe(s)"
  for path in "${installed[@]}"; do
    [ -f "$path" ] || { echo "FAIL: $1: no $path" >&2; exit 1; }
  done
  if [ -f "$window_exe" ]; then
    find "$WINEPREFIX/drive_c" -path '*/Start Menu/Programs/Proshivon KE-7.lnk' | grep -q . ||
      { echo "FAIL: $1: no Start-menu shortcut" >&2; exit 1; }
    what+=", the shortcut"
  fi
  entries=$("$wine" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null | tr -d '\r')
  [ "$(grep -c 'DisplayName *REG_SZ *Proshivon KE-7$' <<<"$entries")" -eq 1 ] ||
    { echo "FAIL: $1: not one uninstall entry" >&2; exit 1; }
  grep -q "DisplayVersion *REG_SZ *$2\$" <<<"$entries" || { echo "FAIL: $1: the entry is not at $2" >&2; exit 1; }
  echo "ok  $1: $what and one uninstall entry at $2"
}
"$wine" msiexec /i "$msi" /qn
msi_installed "install" "$(sed -n 's/.*<Product [^>]*Version="\([^"]*\)".*/\1/p' "$win/packaging/windows/proshivon.wxs")"
# The installed command line runs.
"$wine" "$folder/proshivon-cli.exe" --version >"$work/out.txt" 2>"$work/err.txt" || fail "installed --version"
expect_text "installed --version" "$version"
"$wine" msiexec /i "$work/newer.msi" /qn
msi_installed "upgrade" "99.0.0"
"$wine" msiexec /x "$work/newer.msi" /qn
left=$(find "$WINEPREFIX/drive_c" -path '*Kvarnis/Proshivon KE-7*' -o -name 'Proshivon KE-7.lnk')
[ -z "$left" ] || { echo "FAIL: uninstall left: $left" >&2; exit 1; }
"$wine" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null | grep -q 'Proshivon KE-7' &&
  { echo "FAIL: uninstall left its entry" >&2; exit 1; }
echo "ok  uninstall: no file, shortcut or entry left"

echo "== the window, driven by window messages"
scripts/test-windows-window.sh

echo "Windows: all passed"
