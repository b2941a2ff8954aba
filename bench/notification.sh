#!/usr/bin/env bash
# The time of gondo's failure with a desktop notification: a run that
# cannot start its emulator, timed from inside the session (the bus's own
# start is not counted), in four cases: no display (no notification), a
# notification sent to a service that answers, a service that never answers,
# and a bus that takes the connection and never speaks. The two last end at
# the notification's deadline. The cases, and with BASELINE the other build
# beside this one, run in turns, round after round, pinned to the same
# processors; each figure is the median of the rounds with its spread
# (lowest and highest), in milliseconds.
#
#   bench/notification.sh              ROUNDS=15 CPUS=2,3
#   BASELINE=/path/to/other/gondo bench/notification.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${ROUNDS:-15}
source "$root/bench/processors.sh"
bench_processors 2
build="${MOVRA_BUILD_DIR:-$root/build}"
service="$build/tests/launcher/gondo_stand_in_notification_service"
[ -x "$service" ] || bash "$root/scripts/build.sh" >/dev/null
work=$(mktemp -d)
trap 'kill "${mute_pid:-}" 2>/dev/null || true; rm -rf "$work"' EXIT
pin="taskset -c $cpus"

declare -A builds=([this]="$build/launcher/gondo")
[ -n "${BASELINE:-}" ] && builds[baseline]=$BASELINE
for name in "${!builds[@]}"; do
    # Alone in its directory: no emulator starts.
    mkdir -p "$work/$name"
    cp "${builds[$name]}" "$work/$name/gondo"
done
head -c 100 /dev/zero | tr '\0' '\345' >"$work/disk1.dsk"
cat >"$work/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$work</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
# A socket that takes every connection and never says a word.
python3 -c 'import socket, sys
s = socket.socket(socket.AF_UNIX); s.bind(sys.argv[1]); s.listen(16); held = []
while True: held.append(s.accept()[0])' "$work/mute" &
mute_pid=$!
while [ ! -S "$work/mute" ]; do sleep 0.01; done

# Milliseconds of one gondo run, in the environment given.
timed='s=$EPOCHREALTIME; "$0" "$@"; e=$EPOCHREALTIME; echo "($e - $s) * 1000" | bc -l >"$TIMES"'
one_run() {
    local gondo=$1 case=$2 times="$work/time"
    rm -f "$times"
    case $case in
    "no display")
        env -u DISPLAY -u WAYLAND_DISPLAY TIMES="$times" $pin bash -c "$timed" "$gondo" "$work/disk1.dsk" 2>/dev/null || true ;;
    sent | silent)
        local mode=plain
        [ "$case" = silent ] && mode=silent
        DISPLAY=:7 TIMES="$times" $pin dbus-run-session --config-file="$work/bus.conf" -- "$service" "$mode" \
            "$work/calls" "$work/out" "$work/err" bash -c "$timed" "$gondo" "$work/disk1.dsk" 2>/dev/null || true ;;
    "mute socket")
        DISPLAY=:7 DBUS_SESSION_BUS_ADDRESS="unix:path=$work/mute" TIMES="$times" $pin \
            bash -c "$timed" "$gondo" "$work/disk1.dsk" 2>/dev/null || true ;;
    esac
    cat "$times"
}
stats() { sort -g | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%9.2f %9.2f %9.2f\n", m, v[1], v[NR] }'; }

cases=("no display" "sent" "silent" "mute socket")
for ((round = 0; round < rounds; round++)); do
    for name in "${!builds[@]}"; do
        for c in "${cases[@]}"; do
            one_run "$work/$name/gondo" "$c" >>"$work/$name-${c// /_}.times"
        done
    done
done
echo "gondo's run with a notification, ms: median, lowest, highest of $rounds rounds on processors $cpus"
for name in "${!builds[@]}"; do
    for c in "${cases[@]}"; do
        printf "%-9s %-12s %s\n" "$name" "$c" "$(stats <"$work/$name-${c// /_}.times")"
    done
done
