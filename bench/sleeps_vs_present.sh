#!/usr/bin/env bash
# What the sleep records cost, against the program as it stood before them
# (the "present" scan, built from PRESENT_REF in a scratch work tree):
#   1. the window's scan (start to scan line less each program's start-up
#      with a one-line log, on a private Xvfb) of the
#      bench's generated logs, both styles, 256 MB and 1 GB: new / present
#      throughput (goal >= 0.95);
#      with, beside it, the median of the rounds' paired ratios (start-up
#      included; drifts of a shared machine cancel within a round) and the
#      ratio of the time the windows' main threads ran (schedstat, start-up
#      less), which a busy pipe does not blur;
#   2. `dozetrack --list` of the same logs against the window's scan of them
#      (goal <= 1.1x its time);
#   3. peak resident memory (VmHWM at the scan line) of journals holding 10 to
#      1,000,000 sleeps, new and present (goal: flat).
# Usage: bench/sleeps_vs_present.sh [BUILD_DIR] [MEGABYTES...]   (default 256 1024)
# PRESENT_REF (default 01186ee, the last commit before the sleep records);
# SCAN_RUNS rounds (default 3), best of each; the readers alternate in a round.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
shift || true
present_ref=${PRESENT_REF:-01186ee}
# shellcheck source=lib/window_bench.sh
source "$root/bench/lib/window_bench.sh"
start_scan_bench sleeps_vs_present "$@"

# The present program, built once per ref and kept beside the build tree.
present_build="$build/present-$present_ref"
if [ ! -x "$present_build/dozetrack" ]; then
    git -C "$root" worktree add -f --detach "$work/present" "$present_ref" >/dev/null 2>&1
    cmake -S "$work/present" -B "$present_build" -G Ninja -DDOZETRACK_TESTS=OFF -DDOZETRACK_BENCH=OFF >/dev/null
    ninja -C "$present_build" dozetrack >/dev/null
    git -C "$root" worktree remove --force "$work/present"
fi
present="$present_build/dozetrack"
new="$build/dozetrack"

list_scan() {
    local start end
    start=$(now)
    PATH="$work/bin:/usr/bin:/bin" "$new" --list >/dev/null
    end=$(now)
    echo "$end - $start" | bc -l
}

rate() { echo "$bytes / $1 / 1000000000" | bc -l; }

# Best of $runs rounds of the three readers of the current fake journal, one
# after the other in a round: sets old_s, new_s and list_s, the windows' main
# thread times old_cpu and new_cpu (best of the rounds too), and paired, the
# median over the rounds of present / new time in the same round.
best_rounds() {
    old_s="" new_s="" list_s="" old_cpu="" new_cpu=""
    local old_t new_t old_c new_c ratios=""
    for _ in $(seq "$runs"); do
        read -r old_t old_c <<<"$(window_scan "$present" both)"
        read -r new_t new_c <<<"$(window_scan "$new" both)"
        old_s=$(least "$old_s" "$old_t") new_s=$(least "$new_s" "$new_t")
        old_cpu=$(least "$old_cpu" "$old_c") new_cpu=$(least "$new_cpu" "$new_c")
        ratios="$ratios $(echo "$old_t / $new_t" | bc -l)"
        list_s=$(least "$list_s" "$(list_scan)")
    done
    paired=$(tr ' ' '\n' <<<"$ratios" | grep . | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
}

# Each program's start-up alone (a one-line log), taken off its scans so
# that the figures compare the scans, not what start-up added around them.
printf '[    1.000000] PM: suspend entry (deep)\n' >"$work/one.log"
fake_journal "$work/one.log"
best_rounds
old_start=$old_s new_start=$new_s list_start=$list_s
old_cpu_start=$old_cpu new_cpu_start=$new_cpu

printf 'the window scan of the bench logs, new against present (%s), and --list; best of %s\n' "$present_ref" "$runs"
printf 'less start-up: present %.1f ms, new %.1f ms, --list %.1f ms\n' "$(echo "$old_start * 1000" | bc -l)" \
    "$(echo "$new_start * 1000" | bc -l)" "$(echo "$list_start * 1000" | bc -l)"
printf '%-8s %6s %12s %12s %8s %8s %12s %10s %9s\n' style MB present new "new/pres" paired "--list" "list/win" "cpu p/n"
for style in dmesg journal; do
    for megabytes in "${sizes[@]}"; do
        log="$work/kernel.log"
        "$bench" --generate $((megabytes * 1024 * 1024)) "$style" >"$log"
        bytes=$(stat -c %s "$log")
        cat "$log" >/dev/null
        fake_journal "$log"
        best_rounds
        old_s=$(echo "$old_s - $old_start" | bc -l)
        new_s=$(echo "$new_s - $new_start" | bc -l)
        list_s=$(echo "$list_s - $list_start" | bc -l)
        cpu_ratio=$(echo "($old_cpu - $old_cpu_start) / ($new_cpu - $new_cpu_start)" | bc -l)
        printf '%-8s %6s %7.2f GB/s %7.2f GB/s %7.2fx %7.2fx %7.2f GB/s %9.2fx %8.2fx\n' "$style" "$megabytes" \
            "$(rate "$old_s")" "$(rate "$new_s")" "$(echo "$old_s / $new_s" | bc -l)" "$paired" \
            "$(rate "$list_s")" "$(echo "$list_s / $new_s" | bc -l)" "$cpu_ratio"
        rm -f "$log"
    done
done

echo
printf 'peak resident memory against the sleeps in the journal\n'
printf '%-10s %12s %12s\n' sleeps present new
for sleeps in 10 1000 100000 1000000; do
    awk -v n="$sleeps" 'BEGIN {
        for (i = 0; i < n; i++) {
            printf "Dec 21 %02d:%02d:%02d host kernel: PM: suspend entry (deep)\n", i / 3600 % 24, i / 60 % 60, i % 60
            printf "Dec 21 %02d:%02d:%02d host kernel: PM: suspend exit\n", i / 3600 % 24, i / 60 % 60, i % 60
        }
    }' >"$work/journal.log"
    fake_journal "$work/journal.log"
    printf '%-10s %9s kB %9s kB\n' "$sleeps" "$(window_scan "$present" peak)" "$(window_scan "$new" peak)"
done
