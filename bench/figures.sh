#!/usr/bin/env bash
# Every figure of dozetrack against its peers, measured in one run and printed
# as one table with the goals and whether each is met:
#   - the kernel log scan through the real program against the pipe's limit
#     (cat | cat) and grep -cF, dmesg- and journal-style logs (bench/scan_vs_pipe.sh)
#   - the parser alone, fed by standard input, against grep -cF (bench/parser_vs_grep.sh)
#   - peak resident memory against the number of events (bench/memory_vs_events.sh)
#   - PNG writing against a plain copy of the same bytes (png_bench)
#   - start-up to last paint and peak RSS against zenity, Tk and a minimal
#     Xlib window on one private Xvfb (bench/startup_vs_peers.sh)
#   - X requests and round trips per steady-state redraw (bench/redraw_requests.sh)
#
# Usage: bench/figures.sh
#   FIGURES_BUILD   build directory (default build-figures, configured here as the default RelWithDebInfo,
#                   the build that cmake --install puts in place)
#   FIGURES_RUNS    start-up runs per program (default 7)
#   FIGURES_COUNT   measured redraws per request case (default 20)
#   FIGURES_LOG_MB  size of the generated log for the parser alone (default 256)
#   FIGURES_SCAN_MB sizes of the logs the real program scans (default "256 1024")
# The peers (zenity, python3-tk, xtrace) are installed when missing and root.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
export FIGURES_BUILD=${FIGURES_BUILD:-$root/build-figures}
build=$FIGURES_BUILD
log_mb=${FIGURES_LOG_MB:-256}
work=$(mktemp -d)
xvfb_pid=""

cleanup() {
    if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

# shellcheck source=../scripts/lib/deps.sh
source "$root/scripts/lib/deps.sh"
ensure_packages "${BUILD_PACKAGES[@]}" libbenchmark-dev libxtst-dev libxext-dev libxdamage-dev xvfb bc \
    xfonts-base zenity python3-tk xtrace >&2 ||
    echo "figures: some packages are missing; their rows will say so" >&2

echo "building in $build ..." >&2
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDOZETRACK_WERROR=OFF -DDOZETRACK_TESTS=OFF \
    -DDOZETRACK_BENCH=ON >"$work/cmake.log" 2>&1 || { cat "$work/cmake.log" >&2; exit 1; }
targets=(dozetrack paint_watch minimal_window redraw_requests)
for optional in kernel_log_bench png_bench; do
    ninja -C "$build" -t targets all 2>/dev/null | grep -q "^$optional:" && targets+=("$optional")
done
ninja -C "$build" "${targets[@]}" >"$work/ninja.log" 2>&1 || { tail -30 "$work/ninja.log" >&2; exit 1; }

# One private Xvfb for every window figure, never the session's DISPLAY; it never
# resets between runs, as a desktop's server does not (see bench/lib/window_bench.sh).
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || { echo "figures: Xvfb did not start" >&2; exit 1; }
export FIGURES_DISPLAY=":$(head -n1 "$work/display")"

# --- measurements -------------------------------------------------------------

echo "parser against grep ($log_mb MB) ..." >&2
parser_out=""
if [ -x "$build/bench/kernel_log_bench" ] && [ -x "$root/bench/parser_vs_grep.sh" ]; then
    parser_out=$("$root/bench/parser_vs_grep.sh" "$build" "$log_mb" 3 2>&1) || true
fi
# The GB/s column of a reader's row (label, seconds, GB/s, lines).
rate_of() { awk -v label="$1" 'index($0, label) == 1 { print $(NF - 1); exit }' <<<"$parser_out"; }
parser_rate=$(rate_of "parse_kernel_log")
grep_rate=$(rate_of "grep -cF")

echo "the real program's scan against cat | cat and grep ..." >&2
read -r -a scan_sizes <<<"${FIGURES_SCAN_MB:-256 1024}"
scan_out=$(SCAN_RUNS=3 "$root/bench/scan_vs_pipe.sh" "$build" "${scan_sizes[@]}" 2>&1) || true

echo "peak memory against the number of events ..." >&2
memory_out=$("$root/bench/memory_vs_events.sh" "$build" --tsv 2>/dev/null) || true

echo "PNG writing against a plain copy ..." >&2
png_out=""
if [ -x "$build/bench/png_bench" ]; then
    png_out=$("$build/bench/png_bench" --benchmark_format=csv 2>/dev/null | grep -v '^name,' | grep '^"' ) || true
fi

echo "start-up against zenity, Tk and a minimal Xlib window ..." >&2
"$root/bench/startup_vs_peers.sh" --tsv >"$work/startup.tsv"
echo "X requests per redraw ..." >&2
"$root/bench/redraw_requests.sh" --tsv >"$work/requests.tsv"
echo "start-up and a key press over a delaying proxy ..." >&2
slow_out=$(FIGURES_BUILD=$build "$root/bench/slow_link.sh" 2>/dev/null) || true

# --- the table ------------------------------------------------------------------

field() { awk -F'\t' -v name="$1" -v col="$2" '$1 == name { print $col }' "$work/startup.tsv"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || b == "" || a == "nan" || b == "nan" || b == 0) print "n/a"; else printf (a / b < 0.1 ? "%.3fx" : "%.2fx"), a / b }'; }
# yes/NO for "a <= limit * b" (or a >= limit * b with ge).
verdict() {
    awk -v a="$1" -v b="$2" -v k="$3" -v op="${4:-le}" 'BEGIN {
        if (a == "" || b == "" || a == "nan" || b == "nan") { print "n/a"; exit }
        ok = (op == "ge") ? (a >= k * b) : (a <= k * b)
        print ok ? "met" : "MISSED" }'
}
mb() { awk -v k="$1" 'BEGIN { if (k == "" || k == "nan") print "n/a"; else printf "%.1f MB", k / 1024 }'; }
ms() { [ -z "$1" ] || [ "$1" = nan ] && echo "n/a" || echo "$1 ms"; }

row() { printf '%-40s %-16s %-28s %-8s %-17s %s\n' "$@"; }

cpu=$(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //')
echo
echo "dozetrack figures, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) CPUs ($cpu), $(uname -sr)"
echo "window figures: one private Xvfb, 24-bit; medians of ${FIGURES_RUNS:-7} runs; dozetrack reads a fake journal of the seven sample lines"
echo
row "figure" "dozetrack" "peer" "ratio" "goal" "verdict"
row "------" "---------" "----" "-----" "----" "-------"

# style MB dozetrack GB/s cat GB/s grep GB/s (from scan_vs_pipe.sh's table)
while read -r style megabytes scan _ pipe_rate _ grep_scan_rate _; do
    [[ $megabytes =~ ^[0-9]+$ ]] || continue
    row "scan, real program, $style, $megabytes MB" "$scan GB/s" "cat | cat: $pipe_rate GB/s" \
        "$(ratio "$scan" "$pipe_rate")" ">= 0.85x cat|cat" "$(verdict "$scan" "$pipe_rate" 0.85 ge)"
    row "scan, real program, $style, $megabytes MB" "$scan GB/s" "grep -cF: $grep_scan_rate GB/s" \
        "$(ratio "$scan" "$grep_scan_rate")" ">= 1x grep" "$(verdict "$scan" "$grep_scan_rate" 1 ge)"
done <<<"$scan_out"
[ -n "$scan_out" ] || row "scan, real program" "n/a" "scan_vs_pipe.sh did not run" "" "" "n/a"

if [ -n "$parser_rate" ] && [ -n "$grep_rate" ]; then
    row "parser alone, stdin, ${log_mb} MB" "$parser_rate GB/s" "grep -cF: $grep_rate GB/s" \
        "$(ratio "$parser_rate" "$grep_rate")" ">= 2x grep" "$(verdict "$parser_rate" "$grep_rate" 2 ge)"
else
    row "parser alone" "n/a" "parser_vs_grep.sh did not run" "" ">= 2x grep" "n/a"
fi

few_events=$(awk '$1 == 10 { print $2 }' <<<"$memory_out")
while read -r events peak; do
    [ -n "$events" ] || continue
    row "peak RSS, $events marker lines" "$(mb "$peak")" "10 lines: $(mb "$few_events")" \
        "$(ratio "$peak" "$few_events")" "<= 1.5x 10 lines" "$(verdict "$peak" "$few_events" 1.5)"
done <<<"$memory_out"

if [ -n "$png_out" ]; then
    # CSV: name, iterations, real_time, cpu_time, time_unit, bytes_per_second, ...
    # Each writing row is set against the copy row of the same image size.
    while IFS=, read -r name _ _ _ _ bytes_per_second _; do
        name=${name//\"/}
        case "${name,,}" in *copy*) continue ;; esac
        size=${name#*/}
        copy_rate=$(awk -F, -v size="$size" '{ n = $1; gsub(/"/, "", n) } tolower(n) ~ /copy/ && substr(n, index(n, "/") + 1) == size { print $6; exit }' <<<"$png_out")
        rate=$(awk -v b="$bytes_per_second" 'BEGIN { printf "%.0f MB/s", b / 1e6 }')
        peer=$(awk -v b="$copy_rate" 'BEGIN { if (b == "") print "plain copy: n/a"; else printf "plain copy: %.0f MB/s", b / 1e6 }')
        label=$(sed -E 's|^BM_||; s|/width:([0-9]+)/height:([0-9]+)$| \1x\2|' <<<"$name")
        row "PNG: $label" "$rate" "$peer" "$(ratio "$bytes_per_second" "$copy_rate")" "(none)" "-"
    done <<<"$png_out"
else
    row "PNG writing" "n/a" "no png_bench target" "" "(none)" "-"
fi

minimal_paint=$(field minimal-xlib 2); minimal_rss=$(field minimal-xlib 3)
zenity_paint=$(field zenity 2); tk_paint=$(field tk 2)
for variant in dozetrack dozetrack-nord; do
    label="no theme"; [ "$variant" = dozetrack-nord ] && label="theme nord"
    paint=$(field "$variant" 2); rss=$(field "$variant" 3)
    limit=1.6; [ "$variant" = dozetrack-nord ] && limit=2
    row "last paint, $label" "$(ms "$paint")" "minimal Xlib: $(ms "$minimal_paint")" \
        "$(ratio "$paint" "$minimal_paint")" "<= ${limit}x minimal" "$(verdict "$paint" "$minimal_paint" "$limit")"
    row "last paint, $label" "$(ms "$paint")" "zenity: $(ms "$zenity_paint")" \
        "$(ratio "$paint" "$zenity_paint")" "< 0.05x zenity" "$(verdict "$paint" "$zenity_paint" 0.05)"
    row "last paint, $label" "$(ms "$paint")" "Tk: $(ms "$tk_paint")" "$(ratio "$paint" "$tk_paint")" "(none)" "-"
    row "peak RSS (VmHWM), $label" "$(mb "$rss")" "minimal Xlib: $(mb "$minimal_rss")" \
        "$(ratio "$rss" "$minimal_rss")" "<= 2.5x minimal" "$(verdict "$rss" "$minimal_rss" 2.5)"
done
row "peak RSS (VmHWM), peers" "" "Tk: $(mb "$(field tk 3)"), zenity: $(mb "$(field zenity 3)")" "" "" ""

# case requests replies round_trips least GetWA GetGeo GetImg colour_font warmup_colour_font verdict startup_redraws
while IFS=$'\t' read -r label requests _ round_trips least _ _ _ colour_font warm_cf verdict _; do
    row "X per redraw: $label" "$round_trips RT, $requests req" "least: $least RT" "" \
        "<= least, 0 c/f" "$verdict (c/f $colour_font, warm-up $warm_cf)"
done <"$work/requests.tsv"
while IFS=$'\t' read -r label _ _ _ _ _ _ _ _ _ _ startup_redraws; do
    done_right="MISSED"; [ "$startup_redraws" = 1 ] && done_right="met"
    row "full redraws at start-up: $label" "$startup_redraws" "" "" "= 1" "$done_right"
done <"$work/requests.tsv"

echo
echo "start-up medians (ms to last paint, peak RSS kB, good runs):"
awk -F'\t' '{ printf "  %-16s %10s ms %10s kB   %s/%s\n", $1, $2, $3, $4, $5 }' "$work/startup.tsv"
[ -n "$scan_out" ] && { echo; echo "scan_vs_pipe.sh:"; sed 's/^/  /' <<<"$scan_out"; }
[ -n "$parser_out" ] && { echo; echo "parser_vs_grep.sh:"; sed 's/^/  /' <<<"$parser_out"; }
echo
echo "RT = round trips (waits for the server), req = requests, c/f = colour and font requests"
echo "after the first frame; least = no wait per redraw (the size comes from the window's"
echo "events, the smoothed shapes are kept on the server)."
[ -n "$slow_out" ] && { echo; echo "slow_link.sh:"; sed 's/^/  /' <<<"$slow_out"; }
