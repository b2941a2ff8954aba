#!/usr/bin/env bash
# Where the threads of the uncompressed conversion wait: movra converting
# scroll and noise (version 1) at 768x544 and 1024x512 to /dev/null under
# `perf sched record`, pinned to the given processors, and for each of its
# threads (the conversion's own, then the others in the order they started:
# the workers, and any helper thread the C library starts) the milliseconds it ran, waited blocked (for a lock, a worker or
# a record: perf's "wait time"), and waited to be run once woken (its
# "sch delay"), and how many times it was switched in. bench/stages.sh
# samples processor time and cannot see the waiting; this sees nothing
# else. Each figure is the median over the runs, beside the run's
# elapsed time.
#
#   bench/waits.sh [frames]          (default 300)
#   CPUS=11-14 RUNS=5 SIZES="768x544 1024x512" SCENES="scroll noise" bench/waits.sh
#   MOVRA=/path/to/other/movra bench/waits.sh
#
# perf's scheduler events need root or kernel.perf_event_paranoid of -1.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
frames=${1:-300}
source "$root/bench/processors.sh"
bench_processors 4
runs=${RUNS:-5}
sizes=${SIZES:-768x544 1024x512}
scenes=${SCENES:-scroll noise}
bash "$root/scripts/setup.sh" bench
bash "$root/scripts/build.sh" >/dev/null
build="${MOVRA_BUILD_DIR:-$root/build}"
movra="${MOVRA:-$build/converter/movra}"
jvqmake="$build/tools/jvqmake"
work="${BENCH_DIR:-$root/out/bench-waits}"
mkdir -p "$work"
cd "$work"

# One run's threads: "thread run wait delay switches" a line, the
# conversion's first (its thread id is the process's), then the workers by
# thread id.
threads_of_run() {
    perf sched timehist -i sched.data -p "$1" 2>/dev/null | awk -v pid="$1" '
        $3 ~ /\[/ {
            name = $3
            sub(/.*\[/, "", name); sub(/\].*/, "", name)
            split(name, ids, "/")
            tid = ids[1]
            run[tid] += $(NF); wait[tid] += $(NF - 2); delay[tid] += $(NF - 1); n[tid]++
        }
        END {
            for (t in run) printf "%d %s %.2f %.2f %.2f %d\n", t == pid ? 0 : 1, t, run[t], wait[t], delay[t], n[t]
        }' | sort -k1,1n -k2,2n | awk '{ print (NR == 1 ? "conversion" : "thread" (NR - 1)), $3, $4, $5, $6 }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { printf "%.1f", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "$frames frames a recording, $runs runs each, movra on processors $cpus; milliseconds, medians of the runs"
for size in $sizes; do
    for scene in $scenes; do
        "$jvqmake" --version 1 --scene "$scene" --size "$size" --rate 50 --sound 16s --samples 882 \
            --frames "$frames" waits.jvq 2>/dev/null
        taskset -c "$cpus" "$movra" waits.jvq /dev/null 2>/dev/null  # warm the caches
        : > threads.txt
        : > elapsed.txt
        for run in $(seq "$runs"); do
            # taskset becomes movra, in the process whose id the inner
            # shell writes. It expands its own arguments.
            # shellcheck disable=SC2016
            perf sched record -q -o sched.data -- sh -c \
                'start=$(date +%s%N); taskset -c "$1" "$2" waits.jvq /dev/null 2>/dev/null & echo $! > pid; wait; echo $(( ($(date +%s%N) - start) / 1000 )) > elapsed' \
                sh "$cpus" "$movra" >/dev/null 2>&1
            threads_of_run "$(cat pid)" >> threads.txt
            awk '{ printf "%.1f\n", $1 / 1000 }' elapsed >> elapsed.txt
        done
        echo
        echo "$scene v1 $size: elapsed $(median < elapsed.txt) ms (the shell's timing, perf recording)"
        printf "  %-11s %9s %9s %9s %9s\n" thread ran blocked delayed switches
        for thread in $(awk '{ print $1 }' threads.txt | sort -u); do
            printf "  %-11s" "$thread"
            for k in 2 3 4 5; do printf " %9s" "$(awk -v t="$thread" -v k="$k" '$1 == t { print $k }' threads.txt | median)"; done
            echo
        done
    done
done
rm -f waits.jvq sched.data sched.data.old pid elapsed threads.txt elapsed.txt
