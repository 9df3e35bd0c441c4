#!/usr/bin/env bash
# Builds and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh "$@"
cd "${BUILD_DIR:-build}"
# The tests' scratch files in a folder of this run's own, so that two runs
# (two checkouts, two builds) never share them.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
TEST_TMPDIR=$scratch ctest --output-on-failure -j2
