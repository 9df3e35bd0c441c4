#!/usr/bin/env bash
# Installs what is missing, configures and builds into build/ (or $BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
dir=${BUILD_DIR:-build}
cmake -S . -B "$dir" -G Ninja -DPROSHIVON_WERROR=ON "$@" >/dev/null
cmake --build "$dir"
