#!/usr/bin/env bash
# Time and peak memory of the thumbnailer on a 72-second recording of
# 768 x 544 at 50 frames a second (3600 frames, 16-bit stereo sound), of
# each scene and both stream versions, at the two sizes of the freedesktop
# cache (normal 128, large 256). The commands of a scene run in turns,
# round after round, all pinned to the same processors, so that a change in
# the machine's load falls on each alike; every figure is the median of
# the rounds with its spread (lowest and highest).
#
#   bench/thumbnail.sh
#   ROUNDS=9 CPUS=0 SCENES="moving noise" bench/thumbnail.sh
#   BASELINE=/path/to/other/movra-thumbnailer bench/thumbnail.sh
#
# With BASELINE, another build of the thumbnailer runs in the same rounds
# at the normal size, and its line follows.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${ROUNDS:-9}
source "$root/bench/processors.sh"
bench_processors 1
scenes=${SCENES:-moving still noise}
bash "$root/scripts/setup.sh" bench
bash "$root/scripts/build.sh" >/dev/null
build="${MOVRA_BUILD_DIR:-$root/build}"
thumbnailer="${THUMBNAILER:-$build/thumbnailer/movra-thumbnailer}"
jvqmake="$build/tools/jvqmake"
work="${BENCH_DIR:-$root/out/bench-thumbnail}"
mkdir -p "$work"
cd "$work"

width=768 height=544 rate=50 samples=882 frames=3600
pin="taskset -c $cpus"

# "seconds KiB" of one command, its output discarded.
measure() {
    /usr/bin/time -o measure.time -f "%e %M" $pin "$@" >/dev/null 2>&1 || echo "failed: $*" >&2
    cat measure.time
}
# median lowest highest of the numbers on standard input
stats() { sort -g | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%g %g %g\n", m, v[1], v[NR] }'; }

echo "recordings: ${width}x$height, $rate fps, 16-bit stereo $samples samples, $frames frames (72 s);"
echo "$rounds rounds on processor(s) $cpus; time in seconds and peak memory (maximum resident set) in MiB,"
echo "median (lowest-highest)"
printf "\n%-7s %-3s %-5s %-24s %-24s %s\n" scene ver size "time" "peak memory" "recording"
for scene in $scenes; do
    for v in 1 2; do
        "$jvqmake" --version "$v" --scene "$scene" --size "${width}x$height" --rate "$rate" --sound 16s \
            --samples "$samples" --frames "$frames" "rec_v$v.jvq" 2>/dev/null
    done
    commands=(
        "1 128 $thumbnailer -s 128 rec_v1.jvq out.png"
        "2 128 $thumbnailer -s 128 rec_v2.jvq out.png"
        "1 256 $thumbnailer -s 256 rec_v1.jvq out.png"
        "2 256 $thumbnailer -s 256 rec_v2.jvq out.png"
    )
    if [ -n "${BASELINE:-}" ]; then
        commands+=("1 base $BASELINE -s 128 rec_v1.jvq out.png" "2 base $BASELINE -s 128 rec_v2.jvq out.png")
    fi
    for c in "${commands[@]}"; do read -r _ _ command <<<"$c"; measure $command >/dev/null; done  # warm the caches
    : >times.txt
    for round in $(seq "$rounds"); do
        line=""
        for c in "${commands[@]}"; do read -r _ _ command <<<"$c"; line+="$(measure $command) "; done
        echo "$line" >>times.txt
    done
    for i in "${!commands[@]}"; do
        read -r v size _ <<<"${commands[i]}"
        read -r t tl th <<<"$(awk -v k=$((2 * i + 1)) '{ print $k }' times.txt | stats)"
        read -r m ml mh <<<"$(awk -v k=$((2 * i + 2)) '{ printf "%.1f\n", $k / 1024 }' times.txt | stats)"
        printf "%-7s v%-2s %-5s %-24s %-24s %s MB\n" "$scene" "$v" "$size" "$t ($tl-$th)" "$m ($ml-$mh)" \
            "$(( $(stat -c %s "rec_v$v.jvq") / 1000000 ))"
    done
    rm -f rec_v1.jvq rec_v2.jvq
done
