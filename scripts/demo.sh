#!/usr/bin/env bash
# Builds everything, makes a sample recording with the project's own writer
# and converts it: description, estimate, an uncompressed AVI, and an MP4
# through a pipe into ffmpeg.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" >/dev/null
build="${MOVRA_BUILD_DIR:-$root/build}"
out="$root/out"
mkdir -p "$out"

run() { printf '\n$ %s\n' "$*"; "$@"; }

run "$build/tools/jvqmake" --version 2 --size 320x200 --rate 50 --sound 16s --frames 250 "$out/sample.jvq"
run "$build/converter/movra" "$out/sample.jvq"
run "$build/converter/movra" "$out/sample.jvq" "$out/sample.avi"
printf '\n$ movra %s - | ffmpeg -i - -c:v libx264 -pix_fmt yuv420p -c:a aac %s\n' "$out/sample.jvq" "$out/sample.mp4"
"$build/converter/movra" "$out/sample.jvq" - |
    ffmpeg -nostdin -v error -y -i - -c:v libx264 -pix_fmt yuv420p -c:a aac "$out/sample.mp4"
run ffprobe -v error -show_entries format=duration:stream=codec_name,width,height \
    -of compact "$out/sample.mp4"
printf '\nwritten: %s, %s\n' "$out/sample.avi" "$out/sample.mp4"
