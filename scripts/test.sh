#!/usr/bin/env bash
# Installs what is missing, builds everything (native and the Windows
# cross-build) and runs every test, the Windows programs under Wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh" windows
bash "$root/scripts/build.sh" --windows
build="${MOVRA_BUILD_DIR:-$root/build}"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
