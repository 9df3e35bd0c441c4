#!/usr/bin/env bash
# Builds the Debian package (build, then cpack -G DEB) and prints its path.
# Everything else goes to stderr, so that deb=$(scripts/package.sh) works.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${BUILD_DIR:-build}
scripts/build.sh -DPROSHIVON_DPKG_BUILDFLAGS=ON "$@" >&2
log=$(cd "$dir" && cpack -G DEB 2>&1) || { echo "$log" >&2; exit 1; }
echo "$log" >&2
deb=$(sed -n 's/^CPack: - package: \(.*\.deb\) generated\.$/\1/p' <<<"$log")
[ -f "$deb" ] || { echo "package.sh: cpack named no package" >&2; exit 1; }
echo "$deb"
