#!/usr/bin/env bash
# Round trips, bytes and time of one key press and of start-up, over an X
# connection that a proxy delays by 0, 5 and 20 ms each way (what ssh -X or
# a remote desktop adds), for dozetrack with and without a theme and for the
# minimal Xlib window.
#
# Method: bench/slow_link.py sits between the program and a private Xvfb and
# logs every chunk it hands on, with its time and, from the server, how many
# replies it held. A wait for the server (a round trip) is a run of replies
# after requests. bench/redraw_requests, on its own direct connection, waits
# for start-up to end (the log quiet for 0.25 s), clicks the table once to
# focus it, gives one warm-up key press and then COUNT measured ones (Down
# and Up by turns, so the selection moves every time), marking when each was
# sent. A key press's time runs from the XTest event to the last request of
# its repaint reaching the server; start-up's from the first byte the
# program sent (less one delay, the trip of that byte) to its last request
# before the log went quiet; both include the delays.
#
# Usage: bench/slow_link.sh [--tsv]
#   FIGURES_BUILD    build directory with dozetrack and the bench tools (default build-figures)
#   SLOW_LINK_PROGRAM  the dozetrack to measure (default: the one in FIGURES_BUILD)
#   FIGURES_COUNT    measured key presses per case (default 10)
#   SLOW_LINK_DELAYS delays each way in ms (default "0 5 20")
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${FIGURES_BUILD:-$root/build-figures}
program=${SLOW_LINK_PROGRAM:-$build/dozetrack}
count=${FIGURES_COUNT:-10}
delays=${SLOW_LINK_DELAYS:-0 5 20}
format=table
[ "${1:-}" = "--tsv" ] && format=tsv
# shellcheck source=lib/window_bench.sh
source "$root/bench/lib/window_bench.sh"
require_tools
make_workspace
start_xvfb slow_link
export DISPLAY=$display
server_number=${display#:}
write_sample_journal "$work/bin"

free_port_display() {
    local n
    for n in $(seq 40 90); do
        (exec 3<>"/dev/tcp/127.0.0.1/$((6000 + n))") 2>/dev/null || { echo "$n"; return; }
    done
    return 1
}

# Sums over a slice of the proxy log on stdin: "waits bytes_to_server bytes_to_client first last_request".
count_log() {
    awk '
        NR == 1 { first = $1 }
        $2 == "c" { to_server += $3; sent = 1; last_request = $1 }
        $2 == "s" { to_client += $3; if ($4 > 0 && sent) { waits++; sent = 0 } }
        END { printf "%d %d %d %.6f %.6f\n", waits, to_server, to_client, first, last_request }'
}

# One case: label delay_ms program args... Prints
# "label delay startup_waits startup_bytes startup_ms key_waits key_bytes key_ms".
run_case() {
    local label=$1 delay=$2 kind=$3
    shift 3
    local fake log proxy_pid app_pid marks
    fake=$(free_port_display)
    log="$work/link-$label-$delay.log"
    : >"$log"
    python3 "$root/bench/slow_link.py" --listen "$fake" --server "$server_number" --delay-ms "$delay" \
        --log "$log" &
    proxy_pid=$!
    for _ in $(seq 100); do
        (exec 3<>"/dev/tcp/127.0.0.1/$((6000 + fake))") 2>/dev/null && break
        sleep 0.02
    done
    : >"$log"  # the probe's own connection
    DISPLAY="127.0.0.1:$fake" PATH="$work/bin:$PATH" "$@" >/dev/null 2>&1 &
    app_pid=$!
    local startup_end key_line="- - -"
    if [ "$kind" = dozetrack ]; then
        marks=$("$build/bench/redraw_requests" --marks --trace "$log" --name "dozetrack - corvidkit" \
                --count "$count" --action key --x 400 --y 140)
        startup_end=$(sed -n 's/.*startup_end=\([0-9]*\).*/\1/p' <<<"$marks")
        local end offsets times i waits=0 bytes=0 ms=0 slice
        end=$(sed -n 's/.* end=\([0-9]*\).*/\1/p' <<<"$marks")
        mapfile -t offsets < <(sed -n 's/^mark .*offset=\([0-9]*\).*/\1/p' <<<"$marks")
        mapfile -t times < <(sed -n 's/^mark seconds=\([0-9.]*\).*/\1/p' <<<"$marks")
        offsets+=("$end")
        for ((i = 0; i < count; i++)); do
            slice=$(tail -c +"$((offsets[i] + 1))" "$log" | head -c "$((offsets[i + 1] - offsets[i]))" | count_log)
            read -r w c s _ last <<<"$slice"
            waits=$((waits + w)); bytes=$((bytes + c + s))
            ms=$(awk -v a="$ms" -v l="$last" -v t="${times[i]}" 'BEGIN { printf "%.3f", a + (l - t) * 1000 }')
        done
        key_line=$(awk -v w="$waits" -v b="$bytes" -v m="$ms" -v n="$count" \
                   'BEGIN { printf "%.1f %d %.1f", w / n, b / n, m / n }')
    else
        sleep 1.5
        startup_end=$(stat -c %s "$log")
    fi
    kill "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
    kill "$proxy_pid" 2>/dev/null || true
    wait "$proxy_pid" 2>/dev/null || true
    local start
    start=$(head -c "$startup_end" "$log" | count_log)
    read -r sw sc ss sfirst slast <<<"$start"
    local startup_ms
    startup_ms=$(awk -v f="$sfirst" -v l="$slast" -v d="$delay" 'BEGIN { printf "%.1f", (l - f) * 1000 + d }')
    echo "$label $delay $sw $((sc + ss)) $startup_ms $key_line"
}

results=()
for delay in $delays; do
    results+=("$(run_case minimal-xlib "$delay" minimal "$build/bench/minimal_window")")
    results+=("$(run_case no-theme "$delay" dozetrack "$program")")
    results+=("$(run_case theme-nord "$delay" dozetrack "$program" --theme nord)")
done

if [ "$format" = tsv ]; then
    printf '%s\n' "${results[@]}" | tr ' ' '\t'
    exit 0
fi
echo "X connection through a delaying proxy ($count key presses per case, after one warm-up)"
printf '%-14s %6s %13s %14s %11s %10s %10s %9s\n' case delay start-waits start-bytes start-ms \
    key-waits key-bytes key-ms
for row in "${results[@]}"; do
    # shellcheck disable=SC2086
    printf '%-14s %6s %13s %14s %11s %10s %10s %9s\n' $row
done
