#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, with ASan and UBSan) in build-fuzz/ and
# runs each one, from its starting corpus and its regression files, for a
# bounded time.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#
# SECONDS per target (default 30); all targets when none is named. Targets
# run side by side, as many at a time as there are cores; MOVRA_FUZZ_WORKERS
# (default 1) gives each target that many fuzzing processes. New inputs
# gather in build-fuzz/corpus/<target>; an input that breaks a property is
# kept in build-fuzz/artifacts/<target>/ and fails the run. Once fixed, it
# belongs in fuzz/regressions/<target>/, which the tests replay.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${MOVRA_FUZZ_BUILD_DIR:-$root/build-fuzz}"
seconds="${1:-30}"
shift || true
# The targets, their longest inputs and dictionaries, as fuzz/targets.txt
# lists them for CMake too.
declare -A max_lengths dictionaries
all_targets=()
while read -r name _ length dictionary; do
    all_targets+=("$name")
    max_lengths[$name]=$length
    dictionaries[$name]="$root/fuzz/$dictionary"
done < <(grep -E '^[a-z]' "$root/fuzz/targets.txt")
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")
workers="${MOVRA_FUZZ_WORKERS:-1}"
parallel="${MOVRA_FUZZ_PARALLEL:-$(nproc)}"

bash "$root/scripts/setup.sh" sanitizers
CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DMOVRA_TESTS=OFF -DMOVRA_SANITIZE=ON -DMOVRA_FUZZ=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target fuzz_make_corpus $(printf '%s_fuzz ' "${targets[@]}")
"$build/fuzz/fuzz_make_corpus" "$build/start" >/dev/null

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
command -v llvm-symbolizer-14 >/dev/null && export ASAN_SYMBOLIZER_PATH="$(command -v llvm-symbolizer-14)"

run_target() {
    local t=$1
    local log="$build/logs/$t.log"
    mkdir -p "$build/corpus/$t" "$build/artifacts/$t" "$build/logs/$t.workers"
    local inputs=("$build/corpus/$t" "$build/start/$t")
    [ -d "$root/fuzz/regressions/$t" ] && inputs+=("$root/fuzz/regressions/$t")
    local options=(-max_total_time="$seconds" -max_len="${max_lengths[$t]}" -dict="${dictionaries[$t]}"
        -timeout=60 -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$build/artifacts/$t/")
    if [ "$workers" -gt 1 ]; then
        # Each worker runs until the time is up; -jobs only bounds how many
        # runs may follow one another.
        (cd "$build/logs/$t.workers" &&
            "$build/fuzz/${t}_fuzz" "${options[@]}" -workers="$workers" -jobs="$workers" "${inputs[@]}") >"$log" 2>&1
    else
        "$build/fuzz/${t}_fuzz" "${options[@]}" "${inputs[@]}" >"$log" 2>&1
    fi
}

status=0
passed=0
failed=0
pids=()
names=()
for t in "${targets[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do sleep 1; done
    run_target "$t" &
    pids+=($!)
    names+=("$t")
done
for i in "${!pids[@]}"; do
    t=${names[$i]}
    if wait "${pids[$i]}"; then
        summary=$(grep -h -E '^#[0-9]+[[:space:]]+DONE' "$build/logs/$t.log" "$build/logs/$t.workers"/fuzz-*.log 2>/dev/null | tail -n 1 || true)
        echo "fuzz $t: ${summary:-done}"
        passed=$((passed + 1))
    else
        status=1
        failed=$((failed + 1))
        echo "fuzz $t: FAILED"
        tail -n 60 "$build/logs/$t.log"
        cat "$build/logs/$t.workers"/fuzz-*.log 2>/dev/null | tail -n 60 || true
        ls -l "$build/artifacts/$t"
    fi
done
echo "fuzz: $passed passed, $failed failed"
exit $status
