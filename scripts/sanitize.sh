#!/usr/bin/env bash
# Builds the whole test suite with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer in build-asan/ and runs it; the end-to-end tests
# there run the sanitized movra and gondo. Any finding fails the run: a
# sanitized program aborts, so it never passes for a status it expects.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${MOVRA_ASAN_BUILD_DIR:-$root/build-asan}"

bash "$root/scripts/setup.sh" sanitizers
CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DMOVRA_SANITIZE=ON >/dev/null
cmake --build "$build" -j "$(nproc)"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1:abort_on_error=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$root/scripts/lsan-suppressions.txt:print_suppressions=0}"
command -v llvm-symbolizer-14 >/dev/null && export ASAN_SYMBOLIZER_PATH="$(command -v llvm-symbolizer-14)"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
