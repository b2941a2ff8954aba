# Sourced by the benchmarks: the processors to pin them to.
#
# bench_processors N sets `cpus` (a comma list) to CPUS when that is set,
# or else to the last N processors of this shell's own affinity mask (all of
# them where it has fewer than N), and checks that taskset can pin to them:
# a benchmark pinned nowhere would measure something else, so any failure
# ends the script with a message.
bench_processors() {
    local want=$1 mask part from to list=()
    if [ -n "${CPUS:-}" ]; then
        cpus=$CPUS
    else
        mask=$(taskset -pc $$) || { echo "$0: taskset -pc cannot read this shell's processors" >&2; exit 2; }
        mask=${mask##*: }
        for part in ${mask//,/ }; do
            from=${part%-*} to=${part#*-}
            for (( p = from; p <= to; p++ )); do list+=("$p"); done
        done
        [ "${#list[@]}" -gt 0 ] || { echo "$0: no processors in this shell's mask '$mask'" >&2; exit 2; }
        [ "${#list[@]}" -le "$want" ] || list=("${list[@]: -$want}")
        cpus=$(IFS=,; echo "${list[*]}")
    fi
    taskset -c "$cpus" true || { echo "$0: taskset cannot pin to processors '$cpus' (set CPUS)" >&2; exit 2; }
}
