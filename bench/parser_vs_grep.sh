#!/usr/bin/env bash
# Scan throughput side by side: cat, grep -cF with the seven marker texts, and
# our parser (block reader and the plain fgets reading), each fed through a
# pipe from cat, on the same generated dmesg-style log.
# Usage: bench/parser_vs_grep.sh [BUILD_DIR] [MEGABYTES] [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
megabytes=${2:-256}
runs=${3:-3}
bench="$build/bench/kernel_log_bench"
[ -x "$bench" ] || { echo "no $bench; build the kernel_log_bench target first" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
log="$work/kernel.log"
"$bench" --generate $((megabytes * 1024 * 1024)) >"$log"
bytes=$(stat -c %s "$log")
cat "$log" >/dev/null  # into the page cache

markers=(-e "PM: suspend entry" -e "suspending console" -e "PM: suspending" -e "PM: suspend exit"
         -e "PM: resume" -e "ACPI: PM: Waking up" -e "Restarting tasks")

now() { date +%s.%N; }

# Best of $runs wall-clock times of a pipeline; prints "seconds result".
best_of() {
    local best="" result="" start end took
    for _ in $(seq "$runs"); do
        start=$(now)
        result=$("$@")
        end=$(now)
        took=$(echo "$end - $start" | bc -l)
        if [ -z "$best" ] || [ "$(echo "$took < $best" | bc -l)" = 1 ]; then best=$took; fi
    done
    echo "$best $result"
}

run_cat() { cat "$log" | cat >/dev/null; echo "-"; }
run_grep() { cat "$log" | LC_ALL=C grep -cF "${markers[@]}" || true; }
run_parser() { cat "$log" | "$bench" --parse; }
run_reference() { cat "$log" | "$bench" --parse --reference; }

printf 'log: %s bytes (%.0f MB), best of %s runs, all through a pipe from cat\n' \
    "$bytes" "$(echo "$bytes / 1048576" | bc -l)" "$runs"
printf '%-28s %10s %10s %10s\n' "reader" "seconds" "GB/s" "lines"
declare -A rate
for name in cat grep parser reference; do
    read -r seconds result < <(best_of "run_$name")
    rate[$name]=$(echo "$bytes / $seconds / 1000000000" | bc -l)
    case $name in
        cat) label="cat | cat" ;;
        grep) label="grep -cF (7 markers)" ;;
        parser) label="parse_kernel_log" ;;
        reference) label="fgets + strstr reference" ;;
    esac
    printf '%-28s %10.3f %10.2f %10s\n' "$label" "$seconds" "${rate[$name]}" "$result"
done
printf 'parse_kernel_log / grep -cF: %.2fx\n' "$(echo "${rate[parser]} / ${rate[grep]}" | bc -l)"
