# Shared by the window benchmarks: the built tools, a scratch directory, a
# private Xvfb and the fake journal. Expects $build.

# Every tool the window benchmarks run, or a hint how to build them.
require_tools() {
    local tool
    for tool in dozetrack bench/paint_watch bench/minimal_window bench/redraw_requests; do
        [ -x "$build/$tool" ] || { echo "no $build/$tool; run bench/figures.sh, or build it there" >&2; exit 1; }
    done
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
