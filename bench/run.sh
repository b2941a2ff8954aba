#!/usr/bin/env bash
# Speed and memory of the uncompressed conversion, side by side in one run:
# movra to /dev/null and through a pipe, ffmpeg writing the same AVI from raw
# BGRA pictures, and the pipe's own cost (cat of the finished AVI through the
# same pipe). Usage: bench/run.sh [frames]   (default 500)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
frames=${1:-500}
bash "$root/scripts/setup.sh"
command -v hyperfine >/dev/null && [ -x /usr/bin/time ] || {
    sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get install -y -qq hyperfine time >/dev/null
}
bash "$root/scripts/build.sh" >/dev/null
build="${MOVRA_BUILD_DIR:-$root/build}"
movra="$build/converter/movra"
jvqmake="$build/tools/jvqmake"
work="${BENCH_DIR:-$root/out/bench}"
mkdir -p "$work"
cd "$work"

size=768x544
echo "making recordings: $size, 50 fps, 16-bit stereo 882 samples, $frames frames"
for v in 1 2; do
    "$jvqmake" --version "$v" --size "$size" --rate 50 --sound 16s --samples 882 \
        --frames "$frames" --dump-video pictures.bgr --dump-audio sound.pcm "rec_v$v.jvq" 2>/dev/null
done
ls -l rec_v1.jvq rec_v2.jvq | awk '{print "  " $NF ": " $5 " bytes"}'
ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt bgr24 -s "$size" -i pictures.bgr \
    -f rawvideo -pix_fmt bgra pictures.bgra
rm -f pictures.bgr
"$movra" rec_v1.jvq out.avi 2>/dev/null

hyperfine --style basic --warmup 1 --runs "${RUNS:-5}" --export-csv times.csv \
    -n "movra v1 to /dev/null" "$movra rec_v1.jvq /dev/null 2>/dev/null" \
    -n "movra v2 to /dev/null" "$movra rec_v2.jvq /dev/null 2>/dev/null" \
    -n "movra v1 through a pipe" "$movra rec_v1.jvq - 2>/dev/null | cat >/dev/null" \
    -n "movra v2 through a pipe" "$movra rec_v2.jvq - 2>/dev/null | cat >/dev/null" \
    -n "ffmpeg from raw BGRA" "ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt bgra -s $size -r 50 -i pictures.bgra -f s16le -ar 44100 -ac 2 -i sound.pcm -c:v rawvideo -pix_fmt bgr24 -c:a copy -f avi /dev/null" \
    -n "pipe alone (cat of the AVI)" "cat out.avi | cat >/dev/null" >/dev/null

echo
echo "mean seconds:"
awk -F, 'NR > 1 { gsub(/"/, "", $1); printf "  %-30s %8.3f\n", $1, $2 }' times.csv
awk -F, 'NR > 1 { gsub(/"/, "", $1); t[$1] = $2 }
END {
    printf "\nratios:\n"
    printf "  ffmpeg / movra v1 to /dev/null:   %.2f (target > 1)\n", t["ffmpeg from raw BGRA"] / t["movra v1 to /dev/null"]
    printf "  ffmpeg / movra v2 to /dev/null:   %.2f (target > 1)\n", t["ffmpeg from raw BGRA"] / t["movra v2 to /dev/null"]
    printf "  movra v1 pipe / pipe alone:       %.2f (target <= 1.3)\n", t["movra v1 through a pipe"] / t["pipe alone (cat of the AVI)"]
    printf "  movra v2 pipe / pipe alone:       %.2f (target <= 1.3)\n", t["movra v2 through a pipe"] / t["pipe alone (cat of the AVI)"]
}' times.csv

echo
echo "peak memory (maximum resident set):"
short=$(( frames / 5 ))
"$jvqmake" --version 1 --size "$size" --rate 50 --sound 16s --samples 882 --frames "$short" short.jvq 2>/dev/null
for rec in short.jvq rec_v1.jvq rec_v2.jvq; do
    kib=$( { /usr/bin/time -f %M "$movra" "$rec" - 2>&1 >/dev/null | tail -n 1; } )
    printf "  %-12s %6d KiB (%.1f MiB; target < 16 MiB)\n" "$rec" "$kib" "$(echo "$kib / 1024" | bc -l)"
done
