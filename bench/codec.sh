#!/usr/bin/env bash
# Codec mode beside ffmpeg, code by code: movra compressing a recording and
# ffmpeg encoding the same pictures and sound with the same encoder and
# settings into an AVI. The settings are the codec layer's own, printed from
# its table by build/bench/codec_settings, so that the two cannot drift
# apart. ffmpeg reads the pictures as raw 32-bit BGR0, the form movra hands
# to its encoder (converted before the timing).
#
# The two run in turns, round after round, pinned to the same processors
# (CPUS), so that a change in the machine's load falls on both alike: each
# figure is the median of the rounds with its spread (lowest and highest),
# and the ratio the median of the ratios of single rounds. Then the size of
# each file's video and its PSNR in RGB against the pictures that went in.
#
#   bench/codec.sh [frames]     (default 500)
#   ROUNDS=5 CPUS=0-3 CODES="MJPG FFV1 H264 ZMBV" bench/codec.sh
#   BASELINE=/path/to/other/movra bench/codec.sh
#
# With BASELINE, another build of the converter runs in the same rounds, and
# its speed, bytes and PSNR are given beside movra's.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
frames=${1:-500}
rounds=${ROUNDS:-5}
source "$root/bench/processors.sh"
bench_processors 4
read -r -a codes <<< "${CODES:-MJPG FFV1 H264 ZMBV}"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" >/dev/null
build="${MOVRA_BUILD_DIR:-$root/build}"
movra="$build/converter/movra"
baseline="${BASELINE:-}"
jvqmake="$build/tools/jvqmake"
codec_settings="$build/bench/codec_settings"
work="${BENCH_DIR:-$root/out/bench-codec}"
mkdir -p "$work"
cd "$work"

width=768
height=544
size=${width}x$height
rate=50
echo "recording: $size, $rate fps, 16-bit stereo, $frames frames; processors $cpus"
"$jvqmake" --version 2 --size "$size" --rate "$rate" --sound 16s --frames "$frames" \
    --dump-video pictures.bgr --dump-audio sound.pcm rec.jvq 2>/dev/null
ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt bgr24 -s "$size" -i pictures.bgr \
    -f rawvideo -pix_fmt bgr0 pictures.bgr0

# Every command from here on runs on the same processors.
taskset -cp "$cpus" $$ >/dev/null || { echo "$0: taskset cannot pin this shell to processors $cpus" >&2; exit 2; }

seconds() {
    local start end
    start=$(date +%s.%N)
    "$@" 2>/dev/null
    end=$(date +%s.%N)
    echo "$end - $start" | bc
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
lowest() { sort -n | head -n 1; }
highest() { sort -n | tail -n 1; }
# Frames a second from a time, to one decimal.
fps() { printf '%.1f' "$(echo "$frames / $1" | bc -l)"; }

ffmpeg_encode() {
    local code=$1 out=$2
    # shellcheck disable=SC2046
    ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt bgr0 -s "$size" -r "$rate" -i pictures.bgr0 \
        -f s16le -ar 44100 -ac 2 -i sound.pcm $("$codec_settings" "$code" "$width" "$height" "$rate") \
        -c:a pcm_s16le -sws_flags bicubic -f avi "$out"
}

# The bytes of a file's video packets.
video_bytes() {
    ffprobe -v error -select_streams v -show_entries packet=size -of csv=p=0 "$1" | awk '{ s += $1 } END { print s }'
}

# The PSNR in RGB of a file's pictures against those that went in.
rgb_psnr() {
    ffmpeg -nostdin -v info -i "$1" -f rawvideo -pix_fmt bgr24 -s "$size" -framerate "$rate" -i pictures.bgr \
        -lavfi "[0:v]format=rgb24[a];[1:v]format=rgb24[b];[a][b]psnr" -f null - 2>&1 |
        sed -n 's/.*PSNR r:.* average:\([0-9.inf]*\).*/\1/p' | tail -n 1
}

# A figure of times in frames a second: the median (lowest-highest).
figure() {
    local times
    times=$(cat)
    echo "$(fps "$(echo "$times" | median)") ($(fps "$(echo "$times" | highest)")-$(fps "$(echo "$times" | lowest)"))"
}

echo
echo "frames a second, median (lowest-highest) of $rounds rounds, and movra's share of ffmpeg's throughput:"
printf "  %-5s %-22s %-22s %6s" code movra ffmpeg ratio
[ -n "$baseline" ] && printf "   %-22s" baseline
echo
for code in "${codes[@]}"; do
    echo "  $code: $("$codec_settings" "$code" "$width" "$height" "$rate")" >> settings.txt
    movra_times=() ffmpeg_times=() ratios=() baseline_times=()
    for round in $(seq "$rounds"); do
        movra_times+=("$(seconds "$movra" rec.jvq "movra_$code.avi" "$code")")
        f=$(seconds ffmpeg_encode "$code" "ffmpeg_$code.avi")
        ffmpeg_times+=("$f") ratios+=("$(echo "$f / ${movra_times[-1]}" | bc -l)")
        [ -n "$baseline" ] && baseline_times+=("$(seconds "$baseline" rec.jvq "baseline_$code.avi" "$code")")
    done
    printf "  %-5s %-22s %-22s %6.2f" "$code" "$(printf '%s\n' "${movra_times[@]}" | figure)" \
        "$(printf '%s\n' "${ffmpeg_times[@]}" | figure)" "$(printf '%s\n' "${ratios[@]}" | median)"
    [ -n "$baseline" ] && printf "   %-22s" "$(printf '%s\n' "${baseline_times[@]}" | figure)"
    echo
done

echo
echo "video bytes and PSNR (RGB, dB) against the pictures that went in:"
printf "  %-5s %12s %8s   %12s %8s" code movra dB ffmpeg dB
[ -n "$baseline" ] && printf "   %12s %8s" baseline dB
echo
for code in "${codes[@]}"; do
    printf "  %-5s %12d %8s   %12d %8s" "$code" "$(video_bytes "movra_$code.avi")" "$(rgb_psnr "movra_$code.avi")" \
        "$(video_bytes "ffmpeg_$code.avi")" "$(rgb_psnr "ffmpeg_$code.avi")"
    [ -n "$baseline" ] && printf "   %12d %8s" "$(video_bytes "baseline_$code.avi")" "$(rgb_psnr "baseline_$code.avi")"
    echo
done
echo
echo "ffmpeg's settings, from the codec table:"
sort -u settings.txt
rm -f settings.txt
