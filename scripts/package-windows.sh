#!/usr/bin/env bash
# Builds the Windows installer and prints its path: the cross build
# (cmake/mingw-w64.cmake) in Release, stripped, then the MSI with wixl.
# Everything else goes to stderr, so that msi=$(scripts/package-windows.sh)
# works. Extra arguments go to CMake's configuration.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${WIN_BUILD_DIR:-build-win}
cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DPROSHIVON_WERROR=ON "$@" >&2
cmake --build "$dir" --target proshivon-msi >&2
# The installer takes the window when the build has it.
grep -q 'define Window = yes' "$dir/packaging/windows/proshivon.wxs" ||
  echo "package-windows: this build has no window (target proshivon): the installer holds proshivon-cli.exe only" >&2
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$dir/CMakeCache.txt")
msi=$dir/proshivon-$version-x64.msi
[ -f "$msi" ] || { echo "package-windows.sh: no $msi" >&2; exit 1; }
echo "$msi"
