#!/usr/bin/env bash
# Builds and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh "$@"
cd "${BUILD_DIR:-build}"
ctest --output-on-failure -j2
