# Shared by the window benchmarks: a private Xvfb and the fake journal.
# Expects $work (a scratch directory) and sets $display and $xvfb_pid.

# A private Xvfb on a free display number, never the session's DISPLAY.
# Usage: start_xvfb NAME   (NAME prefixes the error message)
start_xvfb() {
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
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
