#!/usr/bin/env bash
# What asking upowerd for the battery's history costs `dozetrack --list`:
# the time of a whole run (start to exit) over the week of the battery tests
# and over a real journal, with
#   - the program as it stood before the history (PRESENT_REF), no bus;
#   - no system bus; a private bus without upowerd;
#   - the tests' fake upowerd answering with a week of 20,000 points (a busy
#     upowerd's week) and with the tests' own 23 points.
# Goals: a service that answers adds at most 50 ms; none adds nothing
# measurable (the no-bus run against the present program).
# Usage: bench/battery_history.sh [BUILD_DIR]   (needs dozetrack and tests/fake_upower built)
# RUNS (default 31) runs of each, interleaved; medians.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
runs=${RUNS:-31}
present_ref=${PRESENT_REF:-97aa5ae}
new="$build/dozetrack"
fake_upower="$build/tests/fake_upower"
for tool in "$new" "$fake_upower"; do
    [ -x "$tool" ] || { echo "no $tool; build dozetrack and fake_upower first" >&2; exit 1; }
done
command -v dbus-daemon >/dev/null || { echo "no dbus-daemon (Debian package dbus-daemon)" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

# The present program, built once per ref and kept beside the build tree.
present_build="$build/present-$present_ref"
if [ ! -x "$present_build/dozetrack" ]; then
    git -C "$root" worktree add -f --detach "$work/present" "$present_ref" >/dev/null 2>&1
    cmake -S "$work/present" -B "$present_build" -G Ninja -DDOZETRACK_TESTS=OFF -DDOZETRACK_BENCH=OFF >/dev/null
    ninja -C "$present_build" -j2 dozetrack >/dev/null
    git -C "$root" worktree remove --force "$work/present"
fi
present="$present_build/dozetrack"

# Private buses: one bare, two with the fake upowerd on them. start_bus
# DIR sets `address` (a command substitution would wait for the daemon).
start_bus() {
    local dir=$1
    mkdir -p "$dir"
    cat >"$dir/bus.conf" <<EOF
<busconfig>
  <listen>unix:path=$dir/socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default"><allow send_destination="*"/><allow receive_sender="*"/><allow own="*"/></policy>
</busconfig>
EOF
    dbus-daemon --config-file="$dir/bus.conf" --nofork --nopidfile >/dev/null 2>&1 &
    pids+=($!)
    while [ ! -S "$dir/socket" ]; do sleep 0.01; done
    address="unix:path=$dir/socket"
}
start_upower() {
    local address=$1 fixture=$2 out=$3
    DBUS_SYSTEM_BUS_ADDRESS=$address "$fake_upower" "$fixture" >"$out" 2>&1 &
    pids+=($!)
    until grep -q ready "$out" 2>/dev/null; do sleep 0.01; done
}

# A busy week: a point a minute while awake, 10,080 minutes less the nights.
awk 'BEGIN {
    print "device battery_BAT0 2 yes BAT0"
    t = 1741000000; c = 100
    for (i = 0; i < 20000; i++) { t += 30; c = c > 5 ? c - 0.01 : 100; printf "%d\t%.3f\tdischarging\n", t, c }
}' >"$work/busy.history"

start_bus "$work/bare" && bare=$address
start_bus "$work/small" && small=$address
start_bus "$work/busy-bus" && busy=$address
start_upower "$small" "$root/tests/data/battery/week.history" "$work/small.out"
start_upower "$busy" "$work/busy.history" "$work/busy.out"

mkdir -p "$work/bin"
fake_log() {  # fake_log journal|dmesg FILE
    if [ "$1" = journal ]; then
        printf '#!/bin/sh\nexec cat %q\n' "$2" >"$work/bin/journalctl"
        printf '#!/bin/sh\n' >"$work/bin/dmesg"
    else
        printf '#!/bin/sh\n' >"$work/bin/journalctl"
        printf '#!/bin/sh\nexec cat %q\n' "$2" >"$work/bin/dmesg"
    fi
    chmod +x "$work/bin/journalctl" "$work/bin/dmesg"
}

# Milliseconds of one `--list` run.
one_run() {
    local program=$1 address=$2 start end
    start=$(date +%s%N)
    DBUS_SYSTEM_BUS_ADDRESS=$address PATH="$work/bin:/usr/bin:/bin" TZ=UTC0 "$program" --list >/dev/null
    end=$(date +%s%N)
    echo $(((end - start) / 1000))
}
median_ms() { sort -n | awk '{ a[NR] = $1 } END { printf "%.2f", a[int((NR + 1) / 2)] / 1000 }'; }

none=unix:path=$work/none/socket
cases=("present, no bus|$present|$none" "no bus|$new|$none" "bus, no upowerd|$new|$bare"
       "upowerd, 23 points|$new|$small" "upowerd, 20000 points|$new|$busy")

echo "dozetrack --list, start to exit, median of $runs interleaved runs, $(nproc) CPUs"
for log in "dmesg:$root/tests/data/battery/week.log" \
           "journal:$root/tests/data/kernel_logs/journal_failed_deep_then_s2idle_xiaoxin.log"; do
    fake_log "${log%%:*}" "${log#*:}"
    declare -A times=()
    for ((i = 0; i < runs; i++)); do
        for c in "${cases[@]}"; do
            IFS='|' read -r name program address <<<"$c"
            times[$name]+="$(one_run "$program" "$address") "
        done
    done
    echo
    echo "log: $(basename "${log#*:}")"
    printf '  %-24s %10s %12s %12s\n' case "ms" "- present" "- no bus"
    base=$(tr ' ' '\n' <<<"${times[present, no bus]}" | grep . | median_ms)
    nobus=$(tr ' ' '\n' <<<"${times[no bus]}" | grep . | median_ms)
    for c in "${cases[@]}"; do
        name=${c%%|*}
        m=$(tr ' ' '\n' <<<"${times[$name]}" | grep . | median_ms)
        printf '  %-24s %10s %+12.2f %+12.2f\n' "$name" "$m" "$(bc -l <<<"$m - $base")" "$(bc -l <<<"$m - $nobus")"
    done
    unset times
done
echo
echo "goals: upowerd answering - no bus <= 50 ms; no bus - present within the runs' noise"
