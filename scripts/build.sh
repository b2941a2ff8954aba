#!/usr/bin/env bash
# Configures and builds the native tree in build/; with --windows, first the
# Windows cross-build in build-win/, whose programs the native tests then run
# under Wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${MOVRA_BUILD_DIR:-$root/build}"
win_build="${MOVRA_WINDOWS_BUILD_DIR:-$root/build-win}"
native_options=()
if [ "${1:-}" = --windows ]; then
    cmake -S "$root" -B "$win_build" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
        -DMOVRA_WINDOWS_TEST_PROGRAMS=ON >/dev/null
    cmake --build "$win_build" -j "$(nproc)"
    native_options+=(-DMOVRA_WINDOWS_BUILD="$win_build")
fi
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release "${native_options[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)"
