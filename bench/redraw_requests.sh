#!/usr/bin/env bash
# X requests and round trips per steady-state redraw of dozetrack, with and
# without a theme, against the least the drawing needs: no wait at all (the
# window's size comes from its events, and the smoothed shapes are kept on
# the server), and the whole-window redraws of start-up, counted by the fill
# of the whole back buffer that begins each one.
#
# Method: dozetrack runs under xtrace (an X protocol proxy that logs every
# request and reply); bench/redraw_requests waits until start-up is done,
# gives one warm-up action, then COUNT measured ones, and the requests logged
# between the offsets it prints are counted. A click on the empty list area
# below the last row focuses the list and redraws once; an Expose in
# immediate mode redraws once; in retained mode it should only copy the frame.
#
# Usage: bench/redraw_requests.sh [--tsv]
#   FIGURES_BUILD    build directory with dozetrack and the bench tools (default build-figures)
#   FIGURES_DISPLAY  a private X server to use; without it one is started here
#   FIGURES_COUNT    measured redraws per case (default 20)
# --tsv prints tab-separated rows for bench/figures.sh instead of the table.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${FIGURES_BUILD:-$root/build-figures}
count=${FIGURES_COUNT:-20}
format=table
[ "${1:-}" = "--tsv" ] && format=tsv
# shellcheck source=lib/window_bench.sh
source "$root/bench/lib/window_bench.sh"
require_tools
make_workspace

if ! command -v xtrace >/dev/null; then
    # shellcheck source=../scripts/lib/deps.sh
    source "$root/scripts/lib/deps.sh"
    ensure_packages xtrace >&2 || { echo "redraw_requests: xtrace is needed" >&2; exit 1; }
fi

if [ -n "${FIGURES_DISPLAY:-}" ]; then display=$FIGURES_DISPLAY; else start_xvfb redraw_requests; fi
export DISPLAY=$display

write_sample_journal "$work/bin"

free_fake_display() {
    local n
    for n in $(seq 150 250); do
        [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { echo "$n"; return; }
    done
    return 1
}

# Counts one slice of an xtrace log:
#   "requests replies round_trips errors wattr geometry image colour_font redraws"
# (a whole-window redraw begins by filling the whole back buffer with the
# background; the copy that then shows it has the same size as a retained
# Expose's copy, so it cannot tell them apart).
# A round trip is a wait for the server: a run of replies (or errors) after
# requests. Xlib pipelines some calls (XGetWindowAttributes sends
# GetWindowAttributes and GetGeometry and then waits once), so replies can
# outnumber round trips. Events do not count.
count_slice() {
    awk -v full_width="$WINDOW_WIDTH" -v full_height="$WINDOW_HEIGHT" '
        /:<:[0-9a-f]+: *[0-9]+: [A-Za-z0-9-]*Request\(/ {
            requests++; sent = 1
            name = $0; sub(/^[^)]*\): /, "", name); sub(/ .*/, "", name)
            if (name == "GetWindowAttributes") wattr++
            else if (name == "GetGeometry") geometry++
            else if (name == "GetImage") image++
            else if (name ~ /^(AllocColor|AllocNamedColor|LookupColor|QueryColors|FreeColors|OpenFont|CloseFont|QueryFont|ListFonts|ListFontsWithInfo)$/) colour_font++
            else if (name == "PolyFillRectangle" && $0 ~ ("x=0 y=0 w=" full_width " h=" full_height "}")) redraws++
            names[name]++
        }
        /:>:[0-9a-f]+:[0-9]+: Reply to / || /:>:[0-9a-f]+:.*Error/ {
            if (/Error/) errors++; else replies++
            if (sent) round_trips++
            sent = 0
        }
        END {
            printf "%d %d %d %d %d %d %d %d %d\n", requests, replies, round_trips, errors, wattr, geometry, image, colour_font, redraws
            for (n in names) printf "%s=%d ", n, names[n] > "/dev/stderr"
            printf "\n" > "/dev/stderr"
        }'
}

# The window's default size: the size of the fill that begins a whole redraw.
WINDOW_WIDTH=960
WINDOW_HEIGHT=390

# One case: label, render mode, action, least round trips per redraw, dozetrack options...
# Prints "label per-redraw-figures..." and keeps the request names in $work/names.
run_case() {
    local label=$1 mode=$2 action=$3 least=$4
    shift 4
    local fake trace offsets
    fake=$(free_fake_display)
    trace="$work/trace-$label.txt"
    : >"$trace"
    PATH="$work/bin:$PATH" TESSERA_RENDER_MODE=$mode \
        xtrace -n -d "$display" -D ":$fake" -o "$trace" -- "$build/dozetrack" "$@" >/dev/null 2>&1 &
    local xtrace_pid=$!
    if ! offsets=$("$build/bench/redraw_requests" --trace "$trace" --name "dozetrack - corvidkit" \
                   --count "$count" --action "$action"); then
        echo "redraw_requests: case $label failed" >&2
        pkill -P "$xtrace_pid" 2>/dev/null || true
        kill "$xtrace_pid" 2>/dev/null || true
        return 1
    fi
    pkill -P "$xtrace_pid" 2>/dev/null || true
    wait "$xtrace_pid" 2>/dev/null || true
    local startup_end warmup_end end
    startup_end=$(sed -n 's/.*startup_end=\([0-9]*\).*/\1/p' <<<"$offsets")
    warmup_end=$(sed -n 's/.*warmup_end=\([0-9]*\).*/\1/p' <<<"$offsets")
    end=$(sed -n 's/.* end=\([0-9]*\).*/\1/p' <<<"$offsets")
    local steady warmup startup
    steady=$(tail -c +"$((warmup_end + 1))" "$trace" | head -c "$((end - warmup_end))" |
             count_slice 2>"$work/names-$label")
    warmup=$(tail -c +"$((startup_end + 1))" "$trace" | head -c "$((warmup_end - startup_end))" |
             count_slice 2>/dev/null)
    startup=$(head -c "$startup_end" "$trace" | count_slice 2>/dev/null)
    echo "$label $least $steady | $warmup | $startup"
}

# Least round trips per redraw: none. The event loop knows the window's size,
# the back buffer is painted and shown without a reply, and a smoothed shape
# whose underlay did not change is copied from the one kept on the server.
results=()
results+=("$(run_case click-no-theme retained click 0)")
results+=("$(run_case click-theme-nord retained click 0 --theme nord)")
results+=("$(run_case expose-immediate-no-theme immediate expose 0)")
results+=("$(run_case expose-immediate-theme-nord immediate expose 0 --theme nord)")
results+=("$(run_case expose-retained-theme-nord retained expose 0 --theme nord)")

# Per-redraw figure from a count over $count redraws.
per() { awk -v n="$1" -v c="$count" 'BEGIN { v = n / c; printf (v == int(v) ? "%d" : "%.2f"), v }'; }

# One result row as tab-separated fields:
#   case requests replies round_trips least GetWA GetGeo GetImg colour_font warmup_colour_font verdict
#   startup_redraws
row_fields() {
    local label least req rep rt err wattr geo img cf warm_cf verdict startup_redraws
    read -r label least req rep rt err wattr geo img cf _ <<<"$1"
    warm_cf=$(awk -F'|' '{ split($2, a, " "); print a[8] }' <<<"$1")
    startup_redraws=$(awk -F'|' '{ split($3, a, " "); print a[9] }' <<<"$1")
    if [ "$req" -eq 0 ]; then verdict="NO REDRAW SEEN"
    elif [ "$cf" -eq 0 ] && [ "$((warm_cf + 0))" -eq 0 ] && [ "$rt" -le "$((least * count))" ]; then verdict="met"
    else verdict="MISSED"; fi
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$label" "$(per "$req")" "$(per "$rep")" \
        "$(per "$rt")" "$least" "$(per "$wattr")" "$(per "$geo")" "$(per "$img")" "$(per "$cf")" \
        "$warm_cf" "$verdict" "$startup_redraws"
}

if [ "$format" = tsv ]; then
    for row in "${results[@]}"; do row_fields "$row"; done
    exit 0
fi

echo "X requests per steady-state redraw ($count redraws per case after one warm-up, counted with xtrace)"
printf '%-28s %8s %7s %11s %5s %5s %6s %6s %11s %8s  %-8s %s\n' case requests replies round-trips least \
    GetWA GetGeo GetImg colour/font warm-c/f goal start-up-redraws
for row in "${results[@]}"; do
    IFS=$'\t' read -r -a f <<<"$(row_fields "$row")"
    printf '%-28s %8s %7s %11s %5s %5s %6s %6s %11s %8s  %-8s %s\n' "${f[@]}"
done
echo "goal: round trips at most the least, and no colour or font request after the first frame"
echo "(warm-c/f: colour and font requests of the warm-up redraw, the first after start-up)"
echo
echo "request names over the measured redraws:"
for row in "${results[@]}"; do
    label=${row%% *}
    echo "  $label: $(cat "$work/names-$label")"
done
