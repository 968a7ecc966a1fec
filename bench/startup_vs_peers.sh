#!/usr/bin/env bash
# Start-up to last paint and peak resident memory (VmHWM) of dozetrack, with
# and without a theme, against three peers on the same private Xvfb:
#   zenity --list with four columns (GTK), a Tk window with the same content
#   (bench/tk_window.py, ttk.Treeview) and a minimal Xlib window
#   (bench/minimal_window, the near-limit).
# Every program is started and watched by bench/paint_watch alike (drawing
# reported by the DAMAGE extension, pictures read only after each burst); runs are
# interleaved and the medians printed. dozetrack reads a fake journal of the
# seven sample lines, so the figure is the program's own cost.
#
# Usage: bench/startup_vs_peers.sh [--tsv]
#   FIGURES_BUILD    build directory with dozetrack and the bench tools (default build-figures)
#   FIGURES_DISPLAY  a private X server to use; without it one is started here
#   FIGURES_RUNS     runs per program (default 7)
# --tsv prints tab-separated rows "name last_paint_ms vmhwm_kb good_runs runs" for bench/figures.sh.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${FIGURES_BUILD:-$root/build-figures}
runs=${FIGURES_RUNS:-7}
format=table
[ "${1:-}" = "--tsv" ] && format=tsv
# shellcheck source=lib/window_bench.sh
source "$root/bench/lib/window_bench.sh"
require_tools
make_workspace

# The peers come from Debian packages; they are installed only here, never by the tests.
# shellcheck source=../scripts/lib/deps.sh
source "$root/scripts/lib/deps.sh"
ensure_packages zenity python3-tk >&2 || echo "startup_vs_peers: some peers are missing" >&2

if [ -n "${FIGURES_DISPLAY:-}" ]; then display=$FIGURES_DISPLAY; else start_xvfb startup_vs_peers; fi
export DISPLAY=$display

write_sample_journal "$work/bin"
export PATH="$work/bin:$PATH"
unset TESSERA_THEME TESSERA_RENDER_MODE TESSERA_ROUNDED TESSERA_NO_CACHE
# GTK would otherwise wait for an accessibility bus that a bare Xvfb session has not got.
export NO_AT_BRIDGE=1

python_tk=/usr/bin/python3
sample_rows=(1 123.456789 SUSPEND "kernel t=123.5s" 2 123.457001 SUSPEND "kernel t=123.5s"
             3 245.100000 RESUME "suspended 121.6s" 4 245.101000 RESUME "kernel t=245.1s"
             5 900.000000 SUSPEND "kernel t=900.0s" 6 960.500000 RESUME "suspended 60.5s"
             7 960.501000 RESUME "kernel t=960.5s")

# name, window title, command...
programs=(dozetrack dozetrack-nord minimal-xlib tk zenity)
command_of() {
    case $1 in
        dozetrack) echo "dozetrack - corvidkit"; printf '%s\n' "$build/dozetrack" ;;
        dozetrack-nord) echo "dozetrack - corvidkit"; printf '%s\n' "$build/dozetrack" --theme nord ;;
        minimal-xlib) echo "minimal_window"; printf '%s\n' "$build/bench/minimal_window" ;;
        tk) echo "tk_window"; printf '%s\n' "$python_tk" "$root/bench/tk_window.py" ;;
        zenity) echo "zenity_list"
            printf '%s\n' zenity --list --title=zenity_list --width=960 --height=390 \
                --text="dozetrack -- kernel-log suspend/resume event monitor" \
                --column="#" --column=Timestamp --column=Type --column="Duration / note" "${sample_rows[@]}" ;;
    esac
}

available() {
    case $1 in
        tk) "$python_tk" -c 'import tkinter' 2>/dev/null ;;
        zenity) command -v zenity >/dev/null ;;
        *) return 0 ;;
    esac
}

for name in "${programs[@]}"; do : >"$work/$name.runs"; done
for run in $(seq "$runs"); do
    for name in "${programs[@]}"; do
        available "$name" || continue
        mapfile -t spec < <(command_of "$name")
        line=$("$build/bench/paint_watch" --name "${spec[0]}" -- "${spec[@]:1}" 2>/dev/null) || true
        echo "$line" >>"$work/$name.runs"
        [ "$format" = table ] && echo "run $run $name: $line" >&2
    done
done

# Median of the good runs of one field.
median_of() {
    grep 'status=ok' "$work/$1.runs" | sed -n "s/.*$2=\([0-9.-]*\).*/\1/p" | sort -g |
        awk '{ v[NR] = $1 } END { if (NR == 0) print "nan"; else if (NR % 2) print v[(NR + 1) / 2]; else printf "%.2f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

for name in "${programs[@]}"; do
    good=$(grep -c 'status=ok' "$work/$name.runs" || true)
    printf '%s\t%s\t%s\t%s\t%s\n' "$name" "$(median_of "$name" last_paint_ms)" \
        "$(median_of "$name" vmhwm_kb)" "$good" "$runs"
done >"$work/medians.tsv"

if [ "$format" = tsv ]; then
    cat "$work/medians.tsv"
    exit 0
fi

echo "Start-up to last paint and peak RSS, medians of $runs runs on one private Xvfb (paint_watch)"
printf '%-16s %16s %14s %6s\n' program last-paint-ms peak-RSS-MB runs
while IFS=$'\t' read -r name paint rss good total; do
    printf '%-16s %16s %14s %6s\n' "$name" "$paint" "$(awk -v k="$rss" 'BEGIN { printf (k == "nan" ? "nan" : "%.1f"), k / 1024 }')" "$good/$total"
done <"$work/medians.tsv"
