#!/usr/bin/env bash
# How the uncompressed conversion spreads over one to four processors:
# movra converting scroll and noise (version 1, or VERSIONS) at 768x544 and
# 1024x512 to /dev/null, pinned with taskset to the first 1, 2, 3 and 4 (or
# as many as there are) of the processors given (CPUS; by default the last
# four of its own affinity mask), and on all of them into a file on tmpfs
# beside dd writing the same bytes from tmpfs to tmpfs. Every command of a picture
# runs once a round, in turns, round after round, so that a change in the
# machine's load falls on each alike; with BASELINE another build runs in
# the same rounds beside it. Prints each time as the median of the rounds
# with its spread (lowest-highest), and each speed-up (the time on one
# processor over the time on k) and ratio as the median of the ratios of
# single rounds, with their spread. BASELINE may name several builds,
# separated by spaces.
#
#   bench/scaling.sh [frames]          (default 300)
#   ROUNDS=9 CPUS=11,12,13,14 BASELINE=/path/to/other/movra bench/scaling.sh
#   SIZES="768x544 1024x512" SCENES="scroll noise" VERSIONS="1 2" bench/scaling.sh
#
# Peak memory (maximum resident set) of each build on the four processors
# follows, for a short and a long recording of noise at each size.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
frames=${1:-300}
rounds=${ROUNDS:-9}
source "$root/bench/processors.sh"
bench_processors 4
sizes=${SIZES:-768x544 1024x512}
scenes=${SCENES:-scroll noise}
versions=${VERSIONS:-1}
bash "$root/scripts/setup.sh" bench
bash "$root/scripts/build.sh" >/dev/null
build="${MOVRA_BUILD_DIR:-$root/build}"
movra="${MOVRA:-$build/converter/movra}"
jvqmake="$build/tools/jvqmake"
work="${BENCH_DIR:-$root/out/bench-scaling}"
mkdir -p "$work"
cd "$work"
shm=$(mktemp -d /dev/shm/movra-scaling.XXXXXX)
trap 'rm -rf "$shm"' EXIT

IFS=, read -r -a cpu_list <<< "$cpus"
n=${#cpu_list[@]}
[ "$n" -le 4 ] || n=4
[ "$n" -ge 2 ] || { echo "$0: needs at least two processors, has $cpus" >&2; exit 2; }
first() { local IFS=,; echo "${cpu_list[*]:0:$1}"; }

builds=("$movra")
names=(movra)
for b in ${BASELINE:-}; do
    builds+=("$b")
    names+=("base${#builds[@]}")
    echo "base${#builds[@]}: $b"
done

seconds() {
    local start=$EPOCHREALTIME
    bash -c "$1" >/dev/null 2>&1 || true
    awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.4f\n", b - a }'
}
# median lowest highest of the numbers on standard input
stats() { sort -g | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.3f (%.3f-%.3f)", m, v[1], v[NR] }'; }
column_stats() { awk -v k="$1" '{ print $k }' times.txt | stats; }
ratio_stats() { awk -v a="$1" -v b="$2" '$b > 0 { print $a / $b }' times.txt | stats; }

echo "$frames frames a recording, $rounds rounds; processors $cpus (the first k of them for k processors)"
for size in $sizes; do
    for scene in $scenes; do
        for v in $versions; do
            "$jvqmake" --version "$v" --scene "$scene" --size "$size" --rate 50 --sound 16s --samples 882 \
                --frames "$frames" rec.jvq 2>/dev/null
            "$movra" rec.jvq "$shm/ref.avi" 2>/dev/null
            # The outputs of every build, on n processors, byte for byte.
            for b in "${builds[@]}"; do
                taskset -c "$(first "$n")" "$b" rec.jvq "$shm/check.avi" 2>/dev/null || true
                cmp -s "$shm/ref.avi" "$shm/check.avi" || echo "  $b: output differs from $movra's"
            done
            rm -f "$shm/check.avi"
            # Columns: for each build, 1-n processors to /dev/null, then n
            # into a file on tmpfs; then dd.
            commands=()
            for b in "${builds[@]}"; do
                for k in $(seq "$n"); do commands+=("taskset -c $(first "$k") $b rec.jvq /dev/null"); done
                commands+=("taskset -c $(first "$n") $b rec.jvq $shm/out.avi")
            done
            commands+=("taskset -c $(first "$n") dd if=$shm/ref.avi of=$shm/dd.avi bs=1M")
            for c in "${commands[@]}"; do seconds "$c" >/dev/null; done  # warm the caches
            : > times.txt
            for round in $(seq "$rounds"); do
                line=""
                for c in "${commands[@]}"; do line+="$(seconds "$c") "; done
                echo "$line" >> times.txt
            done
            dd_column=$(( ${#builds[@]} * (n + 1) + 1 ))
            echo
            echo "$scene v$v $size: seconds to /dev/null on 1 to $n processors; speed-up 1 -> k"
            for i in "${!builds[@]}"; do
                base=$(( i * (n + 1) ))
                printf "  %-8s" "${names[$i]}"
                for k in $(seq "$n"); do printf "  %s" "$(column_stats $(( base + k )))"; done
                echo
                printf "  %-8s" ""
                for k in $(seq 2 "$n"); do printf "  1->%d %s" "$k" "$(ratio_stats $(( base + 1 )) $(( base + k )))"; done
                echo
                printf "  %-8s  into a file on tmpfs, %d processors: %s s, over dd %s\n" "" "$n" \
                    "$(column_stats $(( base + n + 1 )))" "$(ratio_stats $(( base + n + 1 )) "$dd_column")"
            done
            echo "  dd of the same bytes: $(column_stats "$dd_column") s"
            for i in "${!builds[@]}"; do
                [ "$i" -gt 0 ] || continue
                printf "  movra/%s on %d processors: %s\n" "${names[$i]}" "$n" "$(ratio_stats "$n" $(( i * (n + 1) + n )))"
            done
        done
    done
done
rm -f "$shm/out.avi" "$shm/dd.avi" "$shm/ref.avi"

echo
echo "peak memory (maximum resident set) on processors $(first "$n"), noise v1, a short and a long recording:"
for size in $sizes; do
    for n in $(( frames / 5 )) "$frames"; do
        "$jvqmake" --version 1 --scene noise --size "$size" --rate 50 --sound 16s --samples 882 \
            --frames "$n" mem.jvq 2>/dev/null
        for i in "${!builds[@]}"; do
            kib=$( { /usr/bin/time -f %M taskset -c "$(first "$n")" "${builds[$i]}" mem.jvq /dev/null 2>&1 >/dev/null | tail -n 1; } )
            printf "  %-8s %s, %4d frames: %6d KiB (%.1f MiB); target < 16 MiB\n" "${names[$i]}" "$size" "$n" \
                "$kib" "$(awk -v k="$kib" 'BEGIN { print k / 1024 }')"
        done
    done
done
rm -f mem.jvq rec.jvq times.txt
