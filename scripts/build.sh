#!/usr/bin/env bash
# Configures and builds the native tree in build/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${MOVRA_BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)"
