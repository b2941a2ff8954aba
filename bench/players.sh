#!/usr/bin/env bash
# Which player shows which code's file as ffmpeg does. movra converts one
# jvqmake recording with each code, and every player found here decodes
# the file to raw pictures, which are compared with the recording's own
# (PSNR in RGB, dB): "exact" where every byte comes back, "= ffmpeg" where
# the pictures are byte for byte ffmpeg's. Then the forms a Motion JPEG
# frame can take (the chroma's sampling, and how the components' sampling
# factors are written), each shown by every player, with its bytes.
#
#   bench/players.sh                   (320x200, 25 frames)
#   SIZE=768x544 FRAMES=50 CODES="MJPG H264" bench/players.sh
#
# The players, each as it shows a file without a window:
#   ffmpeg     ffmpeg's decoders and its conversion to RGB
#   GStreamer  gst-launch-1.0: filesrc, decodebin (the decoder a player's
#              pipeline picks) and videoconvert to BGR; what it has decoders
#              for depends on the plug-ins installed (base and good come
#              with the suite; libav and bad, which a desktop has, do not)
#   VLC        cvlc with its scene filter writing every frame as PNG at the
#              picture's size (as user nobody when run by root, which VLC
#              refuses); only where vlc-bin and vlc-plugin-base are installed
#   mpv        mpv --vo=image, PNG; only where mpv is installed
# The libjpeg forms need cjpeg (libjpeg-turbo-progs). None of VLC, mpv,
# cjpeg and GStreamer's libav and bad plug-ins is needed by the test suite:
# scripts/setup.sh does not install them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
size=${SIZE:-320x200}
frames=${FRAMES:-25}
# "DIB " is written DIB here, its space being the list's separator.
read -r -a codes <<< "${CODES:-DIB MJPG FFV1 HFYU FFVH MPNG ZMBV ULRG ULY0 ULY2 ULY4 MAGY FMP4 XVID H264}"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" >/dev/null
build="${MOVRA_BUILD_DIR:-$root/build}"
movra="$build/converter/movra"
work="${BENCH_DIR:-$root/out/bench-players}"
rm -rf "$work"
mkdir -p "$work"
chmod 755 "$work"
cd "$work"
width=${size%x*}
height=${size#*x}
picture_bytes=$((width * height * 3))

"$build/tools/jvqmake" --version 2 --size "$size" --rate 50 --sound 16s --frames "$frames" \
    --dump-video pictures.bgr rec.jvq 2>/dev/null
echo "recording: $size, 50 fps, $frames frames (jvqmake's moving test picture)"
have() { command -v "$1" >/dev/null 2>&1; }

# PSNR in RGB of raw bgr24 pictures against the recording's, or what is
# wrong with them: no pictures, or another number of frames.
verdict() {
    local pictures=$1 bytes
    bytes=$(stat -c %s "$pictures" 2>/dev/null || echo 0)
    if [ "$bytes" = 0 ]; then
        echo "no picture"
    elif [ "$bytes" != $((picture_bytes * frames)) ]; then
        echo "$((bytes / picture_bytes)) frames"
    elif cmp -s "$pictures" pictures.bgr; then
        echo exact
    else
        ffmpeg -nostdin -v info -f rawvideo -pix_fmt bgr24 -s "$size" -i "$pictures" \
            -f rawvideo -pix_fmt bgr24 -s "$size" -i pictures.bgr \
            -lavfi "[0:v]format=rgb24[a];[1:v]format=rgb24[b];[a][b]psnr" -f null - 2>&1 |
            sed -n 's/.*PSNR r:.* average:\([0-9.]*\).*/\1/p' | tail -n 1 | xargs printf '%.1f dB'
    fi
}

# Each player's pictures of `avi` into NAME.PLAYER.bgr.
show_ffmpeg() { ffmpeg -nostdin -v error -y -i "$2" -map 0:v -f rawvideo -pix_fmt bgr24 "$1.ffmpeg.bgr" 2>/dev/null || true; }
show_gstreamer() {
    gst-launch-1.0 -q filesrc location="$2" ! decodebin ! videoconvert ! video/x-raw,format=BGR \
        ! filesink location="$1.gstreamer.bgr" >/dev/null 2>&1 || rm -f "$1.gstreamer.bgr"
}
show_vlc() {
    local dir="$1.vlc" as=()
    mkdir -p "$dir"
    chmod 777 "$dir"
    [ "$(id -u)" = 0 ] && as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    timeout 120 "${as[@]}" env HOME="$work/$dir" cvlc -q --no-audio --intf dummy --vout dummy \
        --video-filter=scene --scene-format=png --scene-ratio=1 --scene-width="$width" --scene-height="$height" \
        --scene-prefix=f --scene-path="$work/$dir" --play-and-exit "$work/$2" >/dev/null 2>&1 || true
    ffmpeg -nostdin -v error -y -i "$dir/f%05d.png" -f rawvideo -pix_fmt bgr24 "$1.vlc.bgr" 2>/dev/null || true
}
show_mpv() {
    mkdir -p "$1.mpv"
    timeout 120 mpv --no-config --really-quiet --no-audio --vo=image --vo-image-format=png \
        --vo-image-outdir="$1.mpv" "$2" >/dev/null 2>&1 || true
    ffmpeg -nostdin -v error -y -i "$1.mpv/%08d.png" -f rawvideo -pix_fmt bgr24 "$1.mpv.bgr" 2>/dev/null || true
}

players=(ffmpeg gstreamer)
have cvlc && players+=(vlc)
have mpv && players+=(mpv)

# One line of figures for `avi`, named `name`.
row() {
    local name=$1 avi=$2 label=$3 player v
    printf "  %-26s" "$label"
    for player in "${players[@]}"; do
        "show_$player" "$name" "$avi"
        v=$(verdict "$name.$player.bgr")
        if [ "$player" != ffmpeg ] && [ "$v" != exact ] && cmp -s "$name.$player.bgr" "$name.ffmpeg.bgr"; then
            v="$v ="
        fi
        printf " %-14s" "$v"
    done
    echo
}

header() {
    printf "  %-26s" "$1"
    for player in "${players[@]}"; do printf " %-14s" "$player"; done
    echo
}

video_bytes() {
    ffprobe -v error -select_streams v -show_entries packet=size -of csv=p=0 "$1" | awk '{ s += $1 } END { print s }'
}

echo
echo "each code's file, shown by each player (\"=\": byte for byte ffmpeg's pictures):"
header code
for name in "${codes[@]}"; do
    code=$name
    [ "$code" = DIB ] && code="DIB "
    "$movra" rec.jvq "$name.avi" "$code" 2>/dev/null || { echo "  $code: not converted"; continue; }
    row "$name" "$name.avi" "$code"
done

echo
echo "Motion JPEG forms, the sampling factors as written (Y, Cb, Cr), and the video's bytes:"
header form
# ffmpeg's encoder at movra's quality, in each chroma it takes.
for form in 444:2x2,2x2,2x2 422:2x2,1x2,1x2 420:2x2,1x1,1x1; do
    chroma=${form%%:*}
    ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt bgr24 -s "$size" -r 50 -i pictures.bgr -c:v mjpeg \
        -pix_fmt "yuvj${chroma}p" -flags +qscale -global_quality 413 -sws_flags bicubic -vtag MJPG "ff$chroma.avi"
    row "ff$chroma" "ff$chroma.avi" "ffmpeg $chroma ${form#*:} $(video_bytes "ff$chroma.avi")"
done
# libjpeg's encoder, the factors written as the standard's examples do, and
# 4:2:2 also as ffmpeg writes it.
if have cjpeg; then
    mkdir -p frames
    ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt bgr24 -s "$size" -i pictures.bgr frames/%05d.ppm
    for sample in 1x1,1x1,1x1 2x1,1x1,1x1 2x2,1x2,1x2 1x2,1x1,1x1 2x2,1x1,1x1; do
        name=cj$(echo "$sample" | tr -d ,x)
        mkdir -p "$name"
        for f in frames/*.ppm; do cjpeg -quality 90 -dct int -sample "$sample" "$f" > "$name/$(basename "$f" .ppm).jpg"; done
        ffmpeg -nostdin -v error -y -framerate 50 -i "$name/%05d.jpg" -c:v copy -vtag MJPG "$name.avi"
        row "$name" "$name.avi" "libjpeg q90 $sample $(video_bytes "$name.avi")"
    done
fi
