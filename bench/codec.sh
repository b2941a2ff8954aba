#!/usr/bin/env bash
# Speed of codec mode: movra compressing a recording with MJPG, FFV1, H264
# and ZMBV, beside ffmpeg encoding the same pictures and sound with the same
# encoder and settings into an AVI. ffmpeg reads the pictures as raw 32-bit
# BGR0, the form movra hands to its encoder (converted before the timing).
# Usage: bench/codec.sh [frames]   (default 500)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
frames=${1:-500}
bash "$root/scripts/setup.sh"
command -v hyperfine >/dev/null || {
    sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get install -y -qq hyperfine >/dev/null
}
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

# The settings of the layer's codec table (converter/avi/linux_vfw/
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

commands=()
for code in "${codes[@]}"; do
    commands+=(-n "movra $code" "$movra rec.jvq movra_$code.avi $code 2>/dev/null")
    commands+=(-n "ffmpeg $code" "ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt bgr0 -s $size -r $rate \
-i pictures.bgr0 -f s16le -ar 44100 -ac 2 -i sound.pcm ${settings[$code]} -c:a pcm_s16le \
-sws_flags bicubic -f avi ffmpeg_$code.avi")
done
hyperfine --style basic --warmup 1 --runs "${RUNS:-5}" --export-csv times.csv "${commands[@]}" >/dev/null

echo
echo "frames per second (mean of ${RUNS:-5} runs), and movra's share of ffmpeg's throughput:"
awk -F, -v frames="$frames" 'NR > 1 { gsub(/"/, "", $1); t[$1] = $2 }
END {
    printf "  %-6s %10s %10s %8s\n", "code", "movra", "ffmpeg", "ratio"
    n = split("MJPG FFV1 H264 ZMBV", codes, " ")
    for (i = 1; i <= n; i++) {
        m = t["movra " codes[i]]; f = t["ffmpeg " codes[i]]
        printf "  %-6s %10.1f %10.1f %8.2f%s\n", codes[i], frames / m, frames / f, f / m,
            (f / m >= 0.9 ? "" : "  (below the 0.90 target)")
    }
}' times.csv

echo
echo "file sizes (bytes):"
for code in "${codes[@]}"; do
    printf "  %-6s movra %10d   ffmpeg %10d\n" "$code" "$(stat -c %s "movra_$code.avi")" \
        "$(stat -c %s "ffmpeg_$code.avi")"
done
