#!/usr/bin/env bash
# The kernel log scan as the user runs it: the built dozetrack on a private
# Xvfb reading a fake journalctl that execs cat of a generated log, timed from
# the program's start to its scan line on standard output, less the same
# start-up with a one-line log. Beside it, in the same run: the pipe's own
# limit (cat | cat) and grep counting the seven marker texts (cat | grep -cF).
# Usage: bench/scan_vs_pipe.sh [BUILD_DIR] [MEGABYTES...]   (default 256 1024)
# Prints one table row per log style and size; best of $SCAN_RUNS rounds (3),
# each round running the three readers one after the other, so that a slow
# moment of the machine falls on all three alike.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
shift || true
# shellcheck source=lib/window_bench.sh
source "$root/bench/lib/window_bench.sh"
start_scan_bench scan_vs_pipe "$@"

markers=(-e "PM: suspend entry" -e "suspending console" -e "PM: suspending" -e "PM: suspend exit"
         -e "PM: resume" -e "ACPI: PM: Waking up" -e "Restarting tasks")
program_scan() { window_scan; }

# Best (least) of $runs runs of a command that prints seconds.
best_of() {
    local best="" took
    for _ in $(seq "$runs"); do
        took=$("$@")
        if [ -z "$best" ] || [ "$(echo "$took < $best" | bc -l)" = 1 ]; then best=$took; fi
    done
    echo "$best"
}

timed() {
    local start end
    start=$(now)
    "$@" >/dev/null
    end=$(now)
    echo "$end - $start" | bc -l
}
pipe_cat() { cat "$log" | cat; }
pipe_grep() { cat "$log" | LC_ALL=C grep -cF "${markers[@]}" || true; }

rate() { echo "$bytes / $1 / 1000000000" | bc -l; }

# Start-up alone, with a one-line log.
printf '[    1.000000] PM: suspend entry (deep)\n' >"$work/one.log"
fake_journal "$work/one.log"
startup=$(best_of program_scan)

printf 'scan through the real program (start to scan line, less %.1f ms of start-up), best of %s\n' \
    "$(echo "$startup * 1000" | bc -l)" "$runs"
printf '%-8s %8s %14s %14s %14s %10s %10s\n' style MB "dozetrack" "cat | cat" "grep -cF" "/ cat" "/ grep"
for style in dmesg journal; do
    for megabytes in "${sizes[@]}"; do
        log="$work/kernel.log"
        "$bench" --generate $((megabytes * 1024 * 1024)) "$style" >"$log"
        bytes=$(stat -c %s "$log")
        cat "$log" >/dev/null  # into the page cache
        fake_journal "$log"
        scan="" cat_s="" grep_s=""
        for _ in $(seq "$runs"); do
            scan=$(least "$scan" "$(program_scan)")
            cat_s=$(least "$cat_s" "$(timed pipe_cat)")
            grep_s=$(least "$grep_s" "$(timed pipe_grep)")
        done
        scan=$(echo "$scan - $startup" | bc -l)
        printf '%-8s %8s %9.2f GB/s %9.2f GB/s %9.2f GB/s %9.2fx %9.2fx\n' "$style" "$megabytes" \
            "$(rate "$scan")" "$(rate "$cat_s")" "$(rate "$grep_s")" \
            "$(echo "$cat_s / $scan" | bc -l)" "$(echo "$grep_s / $scan" | bc -l)"
        rm -f "$log"
    done
done
