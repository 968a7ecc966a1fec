#!/usr/bin/env bash
# Peak resident memory (VmHWM) of the real program against the number of
# marker lines its journal prints: 10, 1,000, 100,000 and 1,000,000 journal
# lines of suspend entries and exits, read through a fake journalctl on a
# private Xvfb; the figure is read once the scan line is out.
# Usage: bench/memory_vs_events.sh [BUILD_DIR] [--tsv]
#   --tsv prints "events vmhwm_kb" rows for bench/figures.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
format=table
[ "${2:-}" = "--tsv" ] && format=tsv
[ -x "$build/dozetrack" ] || { echo "no $build/dozetrack" >&2; exit 1; }
# shellcheck source=lib/window_bench.sh
source "$root/bench/lib/window_bench.sh"
make_workspace
if [ -n "${FIGURES_DISPLAY:-}" ]; then display=$FIGURES_DISPLAY; else start_xvfb memory_vs_events; fi

mkdir -p "$work/bin"
printf '#!/bin/sh\nexec cat %q\n' "$work/journal.log" >"$work/bin/journalctl"
printf '#!/bin/sh\n' >"$work/bin/dmesg"
chmod +x "$work/bin/journalctl" "$work/bin/dmesg"

# VmHWM in kB of one run whose journal holds $1 marker lines.
peak_for() {
    awk -v n="$1" 'BEGIN {
        for (i = 0; i < n; i++)
            printf "Dec 21 %02d:%02d:%02d host kernel: PM: suspend %s\n", i / 3600 % 24, i / 60 % 60, i % 60,
                   (i % 2 ? "exit" : "entry (deep)")
    }' >"$work/journal.log"
    local pid line peak
    exec 4< <(DISPLAY=$display PATH="$work/bin:/usr/bin:/bin" exec "$build/dozetrack")
    pid=$!
    read -r line <&4 || true
    peak=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || echo nan)
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    exec 4<&-
    case $line in *"-> $1 suspend/resume"*) ;; *) echo "memory_vs_events: unexpected line: $line" >&2 ;; esac
    echo "$peak"
}

[ "$format" = table ] && printf '%-12s %12s\n' "marker lines" "peak RSS"
for events in 10 1000 100000 1000000; do
    peak=$(peak_for "$events")
    if [ "$format" = tsv ]; then
        printf '%s\t%s\n' "$events" "$peak"
    else
        printf '%-12s %9s kB\n' "$events" "$peak"
    fi
done
