#!/usr/bin/env bash
# Where the uncompressed conversion's time goes: movra converting the
# recordings of bench/run.sh to /dev/null under `perf record`, pinned to the
# given processors, each sample of its threads counted to the stage it fell
# in: reading the records (the system's copy of the payloads), each plane
# decoder, the C library's copies and fills (which the decoders call for
# long literal stretches and runs), the planes packed into the picture's
# rows, the planes combined with the picture where they go into it
# straight, the sound, writing, page faults, the threads' waiting and
# handing over, and the rest. A sample in the system is counted by the call
# it came through, one in the program by its function. Prints each
# recording's shares in per cent of its samples.
#
#   bench/stages.sh [frames]     (default 500)
#   CPUS=0-3 RUNS=3 SCENES="moving still scroll noise" bench/stages.sh
#   MOVRA=/path/to/other/movra bench/stages.sh
#
# Each recording is converted once to warm the caches, then RUNS times (3)
# in one profile. perf samples the processor's clock where the machine
# gives it no counters. This is a profile, not a timing: bench/run.sh times
# the conversion.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
frames=${1:-500}
source "$root/bench/processors.sh"
bench_processors 4
scenes=${SCENES:-moving still scroll noise}
runs=${RUNS:-3}
bash "$root/scripts/setup.sh" bench
bash "$root/scripts/build.sh" >/dev/null
build="${MOVRA_BUILD_DIR:-$root/build}"
movra="${MOVRA:-$build/converter/movra}"
jvqmake="$build/tools/jvqmake"
work="${BENCH_DIR:-$root/out/bench-stages}"
mkdir -p "$work"
cd "$work"

# The shares of one profile's samples of movra, in per cent, in the order
# of the heading.
shares() {
    perf script -i perf.data -F comm,ip,sym,dso 2>/dev/null | awk -v name="$(basename "$movra")" '
        BEGIN { RS = ""; FS = "\n" }
        # Only the converter: not taskset before it started the program.
        $1 !~ ("^" substr(name, 1, 15)) { next }
        {
            leaf = $2
            if (leaf ~ /\[kernel\.kallsyms\]/) {
                if ($0 ~ /sys_pread64|sys_read |ksys_read|vfs_read/) s = "reading"
                else if ($0 ~ /sys_write|sys_pwrite|vfs_write/) s = "writing"
                else if ($0 ~ /exc_page_fault/) s = "faults"
                else if ($0 ~ /futex|sched_yield|schedule/) s = "threads"
                else s = "rest"
            } else if (leaf ~ /planes_into_rows|xor_planes|combine_planes/) s = "rows"
            else if (leaf ~ /every_third|xor_bytes|xor_value/) s = "xor"
            else if (leaf ~ /_strided|StoreSink/) s = "sound"
            else if (leaf ~ /decode_rle/) s = "rle"
            else if (leaf ~ /decode_bitcoded/) s = "bitcoded"
            else if (leaf ~ /mem(move|cpy|set)/) s = "copies"
            else if (leaf ~ /pthread|futex|lll_lock|lll_unlock/) s = "threads"
            else s = "rest"
            n[s]++
            total++
        }
        END {
            split("reading rle bitcoded copies rows xor sound writing faults threads rest", order, " ")
            for (i = 1; i <= 11; i++) printf " %7.1f", total ? 100 * n[order[i]] / total : 0
            printf "  %6d\n", total
        }'
}

echo "recordings: 768x544, 50 fps, 16-bit stereo 882 samples, $frames frames; movra on processors $cpus"
# Without root, perf samples the system's side only where the kernel allows
# it, and the system's stages would read 0.
if [ "$(id -u)" -ne 0 ] && [ "$(cat /proc/sys/kernel/perf_event_paranoid)" -gt 1 ]; then
    echo "note: kernel.perf_event_paranoid is above 1, so reading, writing, faults and threads count only"
    echo "      the program's side; run as root or lower it to count the system's"
fi
echo "per cent of the samples in: reading the records, the run-length and the bit-coded decoders, the C"
echo "library's copies and fills, the planes packed into rows, the planes combined with the picture, the"
echo "sound, writing, page faults, the threads, the rest; and the samples"
printf "\n%-7s %-3s %7s %7s %7s %7s %7s %7s %7s %7s %7s %7s %7s  %6s\n" scene ver reading rle bitcoded copies \
    rows xor sound writing faults threads rest samples
for scene in $scenes; do
    for v in 1 2; do
        "$jvqmake" --version "$v" --scene "$scene" --size 768x544 --rate 50 --sound 16s --samples 882 \
            --frames "$frames" "stages.jvq" 2>/dev/null
        taskset -c "$cpus" "$movra" stages.jvq /dev/null 2>/dev/null  # warm the caches
        # movra's own messages are dropped, perf's stay. The inner shell
        # expands its own arguments.
        # shellcheck disable=SC2016
        perf record -q -g -F 4999 -o perf.data -- sh -c \
            'for run in $(seq "$1"); do taskset -c "$2" "$3" stages.jvq /dev/null 2>/dev/null; done' \
            sh "$runs" "$cpus" "$movra" >/dev/null
        printf "%-7s %-3s" "$scene" "v$v"
        shares
    done
done
rm -f stages.jvq perf.data perf.data.old
