#!/usr/bin/env bash
# The plane decoders alone, scene by scene and in both stream versions: the
# recordings of bench/run.sh held in memory and decoded, planes and sound,
# by the conversion's decoders and, in version 1, by their reading element
# by element, in turns round after round on one processor
# (build/bench/decoder_times); version 2's decoders have one reading, and
# are timed alone. Each figure is the median time an element takes with its
# spread (lowest and highest); the ratio is the median of the ratios of
# single rounds.
#
#   bench/decoders.sh [records]     (default 200)
#   ROUNDS=9 CPU=0 SCENES="moving still scroll noise" bench/decoders.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
records=${1:-200}
rounds=${ROUNDS:-9}
CPUS=${CPU:-${CPUS:-}}
source "$root/bench/processors.sh"
bench_processors 1
cpu=$cpus
scenes=${SCENES:-moving still scroll noise}
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" >/dev/null
build="${MOVRA_BUILD_DIR:-$root/build}"
work="${BENCH_DIR:-$root/out/bench}"
mkdir -p "$work"
cd "$work"

echo "recordings: 768x544, 50 fps, 16-bit stereo 882 samples, $records records; $rounds rounds on processor $cpu"
for scene in $scenes; do
    for v in 1 2; do
        "$build/tools/jvqmake" --version "$v" --scene "$scene" --size 768x544 --rate 50 --sound 16s \
            --samples 882 --frames "$records" "decode_v$v.jvq" 2>/dev/null
        printf "%-7s " "$scene"
        taskset -c "$cpu" "$build/bench/decoder_times" "decode_v$v.jvq" "$rounds" "$records"
    done
done
rm -f decode_v1.jvq decode_v2.jvq
