# Shared by the window benchmarks: the built tools, a scratch directory, a
# private Xvfb and the fake journal. Expects $build.

# Every tool the window benchmarks run, or a hint how to build them.
require_tools() {
    local tool
    for tool in dozetrack bench/paint_watch bench/minimal_window bench/redraw_requests; do
        [ -x "$build/$tool" ] || { echo "no $build/$tool; run bench/figures.sh, or build it there" >&2; exit 1; }
    done
}

# The scan benchmarks' start: the log sizes in MB ($@, default 256 and 1024)
# in $sizes, SCAN_RUNS rounds (default 3) in $runs, the log generator in
# $bench (with dozetrack, checked to be built), a workspace and a private
# Xvfb. Usage: start_scan_bench NAME [MEGABYTES...]
start_scan_bench() {
    local name=$1 tool
    shift
    sizes=("$@")
    [ ${#sizes[@]} -eq 0 ] && sizes=(256 1024)
    runs=${SCAN_RUNS:-3}
    bench="$build/bench/kernel_log_bench"
    for tool in "$bench" "$build/dozetrack"; do
        [ -x "$tool" ] || { echo "no $tool; build dozetrack and kernel_log_bench first" >&2; exit 1; }
    done
    make_workspace
    start_xvfb "$name"
}

# Sets $work, removed at exit (kept with FIGURES_KEEP set) together with the
# Xvfb that start_xvfb may start.
make_workspace() {
    work=$(mktemp -d)
    xvfb_pid=""
    trap cleanup_workspace EXIT
}

cleanup_workspace() {
    if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null || true; fi
    if [ -n "${FIGURES_KEEP:-}" ]; then echo "kept $work" >&2; else rm -rf "$work"; fi
}

# A private Xvfb on a free display number, never the session's DISPLAY; sets
# $display and $xvfb_pid. Usage: start_xvfb NAME   (NAME prefixes the error message)
# -noreset: a desktop's server never resets; without it Xvfb starts over (keymap
# compiled again, font catalogue read again) each time the last client of a
# run leaves, while the next run is starting.
start_xvfb() {
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$work/display" >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 200); do
        [ -s "$work/display" ] && break
        sleep 0.05
    done
    [ -s "$work/display" ] || { echo "$1: Xvfb did not start" >&2; exit 1; }
    display=":$(head -n1 "$work/display")"
}

# A journalctl in DIR that prints the seven sample lines, so every run of
# dozetrack shows the same seven rows.
write_sample_journal() {
    mkdir -p "$1"
    cat >"$1/journalctl" <<'JOURNAL'
#!/bin/sh
printf '%s\n' '[  123.456789] PM: suspend entry (deep)' \
  '[  123.457001] suspending console(s) (use no_console_suspend to debug)' \
  '[  245.100000] PM: suspend exit' '[  245.101000] Restarting tasks ... done.' \
  '[  900.000000] PM: suspend entry (s2idle)' '[  960.500000] PM: suspend exit' \
  '[  960.501000] ACPI: PM: Waking up from system sleep state S3'
JOURNAL
    chmod +x "$1/journalctl"
}

now() { date +%s.%N; }

# A journalctl in $work/bin that prints the file $1, and a silent dmesg.
fake_journal() {
    mkdir -p "$work/bin"
    printf '#!/bin/sh\nexec cat %q\n' "$1" >"$work/bin/journalctl"
    printf '#!/bin/sh\n' >"$work/bin/dmesg"
    chmod +x "$work/bin/journalctl" "$work/bin/dmesg"
}

# Seconds from the start of the window program $1 (default: the built
# dozetrack) to its scan line on standard output, with $work/bin first on
# PATH; with `peak` as $2 its VmHWM in kB at that moment instead; with `both`
# the seconds and, after a space, the seconds its main thread (which reads
# the log) ran on a processor by then (/proc/PID/schedstat).
window_scan() {
    local program=${1:-$build/dozetrack} what=${2:-seconds} start end pid line peak cpu
    start=$(now)
    exec 4< <(DISPLAY=$display PATH="$work/bin:/usr/bin:/bin" exec "$program")
    pid=$!
    read -r line <&4 || true
    end=$(now)
    peak=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || echo nan)
    cpu=$(awk '{ printf "%.9f", $1 / 1e9 }' "/proc/$pid/schedstat" 2>/dev/null || echo nan)
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    exec 4<&-
    case $line in *"kernel log ->"*) ;; *) echo "$program printed: $line" >&2 ;; esac
    case $what in
    peak) echo "$peak" ;;
    both) echo "$(echo "$end - $start" | bc -l) $cpu" ;;
    *) echo "$end - $start" | bc -l ;;
    esac
}

# The smaller of two times; the second alone when the first is empty.
least() {
    if [ -z "$1" ] || [ "$(echo "$2 < $1" | bc -l)" = 1 ]; then echo "$2"; else echo "$1"; fi
}
