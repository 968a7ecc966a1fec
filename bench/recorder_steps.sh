#!/usr/bin/env bash
# What the sleep hook costs each sleep: the wall time of a whole
# `dozetrack --record pre suspend` and `--record post suspend` (start to
# exit), on the Intel fixture tree widened to a laptop's 80 wakeup sources
# with the real clocks, with an empty records file and with one of 10,999
# lines (the most a file holds before its rewrite, so every post counts
# them), and `/bin/true` for the cost of starting any program.
# Then `--list` (a journal that prints nothing, no bus) with no records and
# with 10,000, the most a listing reads.
# Goal: well under 50 ms a step.
# Usage: bench/recorder_steps.sh [BUILD_DIR]   RUNS (default 201) pairs; medians.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
runs=${RUNS:-201}
program="$build/dozetrack"
[ -x "$program" ] || { echo "no $program; build dozetrack first" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree="$work/root"
cp -r "$root/tests/data/sysroots/intel_lpit_wrap/pre" "$tree"
rm "$tree/clocks"
for i in $(seq 5 84); do
    d="$tree/sys/class/wakeup/wakeup$i"
    mkdir -p "$d"
    echo "device$i" >"$d/name"
    for f in event_count wakeup_count active_count; do echo $((i * 3)) >"$d/$f"; done
done

# One run's wall time in microseconds.
micros() {
    local start=$EPOCHREALTIME
    "$@" >/dev/null 2>&1 || true
    local end=$EPOCHREALTIME
    echo $(((${end/./} - ${start/./})))
}
median() { sort -n | awk '{ a[NR] = $1 } END { printf "%.2f", a[int((NR + 1) / 2)] / 1000 }'; }

measure() {
    local label=$1 pre=() post=() base=() i
    for ((i = 0; i < runs; i++)); do
        pre+=("$(DOZETRACK_SYSROOT=$tree micros "$program" --record pre suspend)")
        post+=("$(DOZETRACK_SYSROOT=$tree micros "$program" --record post suspend)")
        base+=("$(micros /bin/true)")
        [ "$label" = "10,999 records" ] && head -n 10999 "$tree/var/lib/dozetrack/sleeps.records" >"$work/cut" &&
            cat "$work/cut" >"$tree/var/lib/dozetrack/sleeps.records"
    done
    printf '%-16s pre %s ms  post %s ms  /bin/true %s ms\n' "$label" \
        "$(printf '%s\n' "${pre[@]}" | median)" "$(printf '%s\n' "${post[@]}" | median)" \
        "$(printf '%s\n' "${base[@]}" | median)"
}

mkdir -p "$tree/var/lib/dozetrack"
: >"$tree/var/lib/dozetrack/sleeps.records"
measure "empty file"
# 10,999 lines of one real record: each post appends the 11,000th and cuts back.
DOZETRACK_SYSROOT=$tree "$program" --record pre suspend
DOZETRACK_SYSROOT=$tree "$program" --record post suspend
line=$(tail -n 1 "$tree/var/lib/dozetrack/sleeps.records")
for ((i = 0; i < 10999; i++)); do echo "$line"; done >"$tree/var/lib/dozetrack/sleeps.records"
echo "record line: ${#line} bytes; file $(stat -c %s "$tree/var/lib/dozetrack/sleeps.records") bytes"
measure "10,999 records"

# --list with an empty journal: the records alone.
fake="$work/fake"
mkdir -p "$fake"
printf '#!/bin/sh\nexit 0\n' >"$fake/journalctl"
cp "$fake/journalctl" "$fake/dmesg"
chmod +x "$fake/journalctl" "$fake/dmesg"
list() { DOZETRACK_SYSROOT=$1 XDG_STATE_HOME=$work/state XDG_CACHE_HOME=$work/cache PATH=$fake micros "$program" --list; }
head -n 10000 "$tree/var/lib/dozetrack/sleeps.records" >"$work/cut" && cat "$work/cut" >"$tree/var/lib/dozetrack/sleeps.records"
none=() full=()
for ((i = 0; i < runs; i++)); do
    none+=("$(list "$work/nothing")")
    full+=("$(list "$tree")")
done
printf '%-16s --list %s ms; with no records %s ms\n' "10,000 records" \
    "$(printf '%s\n' "${full[@]}" | median)" "$(printf '%s\n' "${none[@]}" | median)"
