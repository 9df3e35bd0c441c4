#!/usr/bin/env bash
# The main job: a whole load of the example image into the simulated device,
# at the real line rates, ending with a check of the device's memory.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
exec build/bin/proshivon-cli load examples/ke7-demo.hex --simulate "$@"
