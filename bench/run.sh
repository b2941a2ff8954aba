#!/usr/bin/env bash
# Speed and memory of the uncompressed conversion, side by side in one run,
# for each scene and both stream versions: movra to /dev/null beside ffmpeg
# writing the same AVI from raw BGRA pictures, and movra through a pipe read
# by cat beside cat of the finished AVI through the same pipe. The commands
# of a scene run in turns, round after round, all pinned to the same
# processors, so that a change in the machine's load falls on each alike;
# every figure is the median of the rounds with its spread (lowest and
# highest), and each ratio the median of the ratios of single rounds.
#
#   bench/run.sh [frames]      (default 500)
#   ROUNDS=9 CPUS=0-3 SCENES="moving still scroll noise" bench/run.sh
#   BASELINE=/path/to/other/movra bench/run.sh
#
# With BASELINE, another build of the converter runs in the same rounds, to
# /dev/null, and each version's line is followed by movra's time over the
# baseline's.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
frames=${1:-500}
rounds=${ROUNDS:-9}
source "$root/bench/processors.sh"
bench_processors 4
scenes=${SCENES:-moving still scroll noise}
bash "$root/scripts/setup.sh" bench
bash "$root/scripts/build.sh" >/dev/null
build="${MOVRA_BUILD_DIR:-$root/build}"
movra="${MOVRA:-$build/converter/movra}"
jvqmake="$build/tools/jvqmake"
work="${BENCH_DIR:-$root/out/bench}"
mkdir -p "$work"
cd "$work"

width=768 height=544 rate=50 samples=882
size=${width}x$height
pin="taskset -c $cpus"

# Seconds one command takes, its output discarded.
seconds() {
    local start=$EPOCHREALTIME
    bash -c "$1" >/dev/null 2>&1 || true
    echo "$EPOCHREALTIME - $start" | bc -l
}
# median lowest highest of the numbers on standard input
stats() { sort -g | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.3f %.3f %.3f\n", m, v[1], v[NR] }'; }

echo "recordings: $size, $rate fps, 16-bit stereo $samples samples, $frames frames; $rounds rounds on processors $cpus"
printf "\n%-7s %-3s %-26s %-26s %-22s %-26s %-26s %s\n" scene ver "movra to /dev/null" "ffmpeg from BGRA" "movra/ffmpeg" \
    "movra into a pipe" "cat of the AVI, piped" "pipe/cat"
for scene in $scenes; do
    for v in 1 2; do
        dumps=()
        [ "$v" = 1 ] && dumps=(--dump-video pictures.bgr --dump-audio sound.pcm)
        "$jvqmake" --version "$v" --scene "$scene" --size "$size" --rate "$rate" --sound 16s --samples "$samples" \
            --frames "$frames" "${dumps[@]}" "rec_v$v.jvq" 2>/dev/null
    done
    ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt bgr24 -s "$size" -i pictures.bgr -f rawvideo -pix_fmt bgra pictures.bgra
    rm -f pictures.bgr
    "$movra" rec_v1.jvq out.avi 2>/dev/null
    commands=(
        "$pin $movra rec_v1.jvq /dev/null"
        "$pin $movra rec_v2.jvq /dev/null"
        "$pin ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt bgra -s $size -r $rate -i pictures.bgra -f s16le -ar 44100 -ac 2 -i sound.pcm -c:v rawvideo -pix_fmt bgr24 -c:a copy -f avi /dev/null"
        "$pin sh -c '$movra rec_v1.jvq - | cat > /dev/null'"
        "$pin sh -c '$movra rec_v2.jvq - | cat > /dev/null'"
        "$pin sh -c 'cat out.avi | cat > /dev/null'"
    )
    if [ -n "${BASELINE:-}" ]; then
        commands+=("$pin $BASELINE rec_v1.jvq /dev/null" "$pin $BASELINE rec_v2.jvq /dev/null")
    fi
    for c in "${commands[@]}"; do seconds "$c" >/dev/null; done  # warm the caches
    : > times.txt
    for round in $(seq "$rounds"); do
        line=""
        for c in "${commands[@]}"; do line+="$(seconds "$c") "; done
        echo "$line" >> times.txt
    done
    column_stats() { awk -v k="$1" '{ print $k }' times.txt | stats; }
    ratio_stats() { awk -v a="$1" -v b="$2" '{ print $a / $b }' times.txt | stats; }
    for v in 1 2; do
        read -r m ml mh <<< "$(column_stats "$v")"
        read -r f fl fh <<< "$(column_stats 3)"
        read -r r rl rh <<< "$(ratio_stats "$v" 3)"
        read -r p pl ph <<< "$(column_stats $((v + 3)))"
        read -r c cl ch <<< "$(column_stats 6)"
        read -r q ql qh <<< "$(ratio_stats $((v + 3)) 6)"
        printf "%-7s %-3s %6s s (%s-%s)       %6s s (%s-%s)       %5s (%s-%s)    %6s s (%s-%s)       %6s s (%s-%s)       %5s (%s-%s)\n" \
            "$scene" "v$v" "$m" "$ml" "$mh" "$f" "$fl" "$fh" "$r" "$rl" "$rh" "$p" "$pl" "$ph" "$c" "$cl" "$ch" "$q" "$ql" "$qh"
        if [ -n "${BASELINE:-}" ]; then
            read -r b bl bh <<< "$(column_stats $((v + 6)))"
            read -r k kl kh <<< "$(ratio_stats "$v" $((v + 6)))"
            echo "        v$v: the baseline $b s ($bl-$bh), movra/baseline $k ($kl-$kh)"
        fi
        if [ "$scene" = noise ]; then
            # Every element of the three planes and of the four sound lanes.
            elements=$(( frames * (3 * width * height + 4 * samples) ))
            echo "        v$v: $(echo "$m * 1000000000 / $elements" | bc -l | xargs printf '%.2f') ns an element"
        fi
    done
    rm -f pictures.bgra
done
echo
echo "targets: movra/ffmpeg at most 0.5 (noise: 1.0 with version 2), pipe/cat at most 1.0"

echo
echo "peak memory (maximum resident set) on processors $cpus, a short and a long recording of the noise scene,"
echo "into /dev/null and into a pipe:"
for n in $(( frames / 5 )) "$frames"; do
    for v in 1 2; do
        "$jvqmake" --version "$v" --scene noise --size "$size" --rate "$rate" --sound 16s --samples "$samples" \
            --frames "$n" mem.jvq 2>/dev/null
        kib=$( { /usr/bin/time -f %M $pin "$movra" mem.jvq - 2>&1 >/dev/null | tail -n 1; } )
        piped=$( { /usr/bin/time -o mem.time -f %M $pin "$movra" mem.jvq - 2>/dev/null | cat >/dev/null; } && cat mem.time)
        printf "  v%d, %4d frames: %6d KiB (%.1f MiB), into a pipe %6d KiB (%.1f MiB); target < 16 MiB\n" "$v" "$n" \
            "$kib" "$(echo "$kib / 1024" | bc -l)" "$piped" "$(echo "$piped / 1024" | bc -l)"
    done
done
rm -f mem.time
