#!/usr/bin/env bash
# Speed of codec mode: movra compressing a recording with MJPG, FFV1, H264
# and ZMBV, beside ffmpeg encoding the same pictures and sound with the same
# encoder and settings into an AVI. ffmpeg reads the pictures as raw 32-bit
# BGR0, the form movra hands to its encoder (converted before the timing).
# The two run in turns, so that a change in the machine's load falls on
# both alike; each ratio compares the runs of one round.
# Usage: bench/codec.sh [frames]   (default 500; ROUNDS=5 rounds)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
frames=${1:-500}
rounds=${ROUNDS:-5}
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" >/dev/null
build="${MOVRA_BUILD_DIR:-$root/build}"
movra="$build/converter/movra"
jvqmake="$build/tools/jvqmake"
work="${BENCH_DIR:-$root/out/bench-codec}"
mkdir -p "$work"
cd "$work"

size=768x544
rate=50
echo "making the recording: $size, $rate fps, 16-bit stereo, $frames frames"
"$jvqmake" --version 2 --size "$size" --rate "$rate" --sound 16s --frames "$frames" \
    --dump-video pictures.bgr --dump-audio sound.pcm rec.jvq 2>/dev/null
ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt bgr24 -s "$size" -i pictures.bgr \
    -f rawvideo -pix_fmt bgr0 pictures.bgr0
rm -f pictures.bgr

# The settings of the layer's codec table (converter/avi/codec_layer/
# codec_table.cpp) with a key frame at least every ten seconds, as the
# codec output asks for; threads as many as the machine has, in both.
keys=$(( rate * 10 ))
declare -A settings=(
    [MJPG]="-c:v mjpeg -pix_fmt yuvj420p -flags +qscale -global_quality 354 -g $keys -vtag MJPG"
    [FFV1]="-c:v ffv1 -pix_fmt bgr0 -level 3 -slicecrc 1 -g $keys"
    [H264]="-c:v libx264 -pix_fmt yuv420p -crf 20 -bf 0 -g $keys -vtag H264"
    [ZMBV]="-c:v zmbv -pix_fmt bgr0 -me_range 8 -g $keys -keyint_min $keys"
)
codes=(MJPG FFV1 H264 ZMBV)

seconds() {
    local start end
    start=$(date +%s.%N)
    "$@" 2>/dev/null
    end=$(date +%s.%N)
    echo "$end - $start" | bc
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo
echo "frames per second (median of $rounds rounds), and movra's share of ffmpeg's throughput:"
printf "  %-6s %10s %10s %8s\n" code movra ffmpeg ratio
for code in "${codes[@]}"; do
    movra_times=() ffmpeg_times=() ratios=()
    for round in $(seq "$rounds"); do
        m=$(seconds "$movra" rec.jvq "movra_$code.avi" "$code")
        # shellcheck disable=SC2086
        f=$(seconds ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt bgr0 -s "$size" -r "$rate" \
            -i pictures.bgr0 -f s16le -ar 44100 -ac 2 -i sound.pcm ${settings[$code]} \
            -c:a pcm_s16le -sws_flags bicubic -f avi "ffmpeg_$code.avi")
        movra_times+=("$m") ffmpeg_times+=("$f") ratios+=("$(echo "$f / $m" | bc -l)")
    done
    m=$(printf '%s\n' "${movra_times[@]}" | median)
    f=$(printf '%s\n' "${ffmpeg_times[@]}" | median)
    r=$(printf '%s\n' "${ratios[@]}" | median)
    note=""
    [ "$(echo "$r < 0.9" | bc -l)" = 1 ] && note="  (below the 0.90 target)"
    printf "  %-6s %10.1f %10.1f %8.2f%s\n" "$code" "$(echo "$frames / $m" | bc -l)" \
        "$(echo "$frames / $f" | bc -l)" "$r" "$note"
done

echo
echo "file sizes (bytes):"
for code in "${codes[@]}"; do
    printf "  %-6s movra %10d   ffmpeg %10d\n" "$code" "$(stat -c %s "movra_$code.avi")" \
        "$(stat -c %s "ffmpeg_$code.avi")"
done
