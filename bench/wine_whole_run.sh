#!/usr/bin/env bash
# Whole runs of the Windows program against the bare Win32 baseline
# (bench/window_baseline_win32.cpp: a window with a list box that ends at
# its first 200 ms timer), all under Wine with a warm server, in turn:
# the release zip's Quillob.exe as shipped (its sample input), the bare
# baseline, and the baseline with the program's own manifest (Common
# Controls 6 and all), RUNS rounds after a warm-up. Prints the medians of
# wall time and of CPU time (user + system of the whole process) and the
# medians of the per-round ratios against each baseline; the goal is 1.05
# for wall time and 1.2 for CPU time against the bare one. The ratios
# against the other tell the program's own cost from the manifest's.
# CPU time is the process's own and the Wine server's meanwhile, to the
# microsecond (bench/rusage_run.py).
#
# Usage: bench/wine_whole_run.sh [RUNS]   (after build_windows; default 20)
set -euo pipefail
source "$(dirname "$0")/../scripts/lib.sh"
RUNS=${1:-20}
W="$ROOT/build-win"
command -v python3 >/dev/null || { echo "python3 is missing (scripts/lib.sh)" >&2; exit 2; }
[ -f "$W/bench/bench_window_baseline_win32.exe" ] || { echo "build the Windows build first" >&2; exit 2; }
(cd "$W" && cpack >/dev/null)

work=$(mktemp -d "${TMPDIR:-/tmp}/quillob-winbench.XXXXXX")
trap 'rm -rf "$work"; wineserver -k 2>/dev/null || true' EXIT
(cd "$work" && cmake -E tar xf "$W"/Quillob-*-win64.zip)
app=$(echo "$work"/Quillob-*-win64)
cp "$W/bench/bench_window_baseline_win32.exe" "$work/baseline.exe"
cp "$W/bench/bench_window_baseline_win32_manifest.exe" "$work/manifest.exe"
start_wine
# A warm server: Wine's desktop and services stay up between the runs
# while a program of its own (notepad, hidden on the null driver) lives.
wine notepad </dev/null >/dev/null 2>&1 &
sleep 2

# Runs one program in its folder; prints "wall cpu" in seconds, the CPU
# time being the process's own plus what the Wine server spent for it.
measure() {  # folder exe
    local t
    t=$(cd "$1" && "$ROOT/bench/rusage_run.py" wine "$2") || { echo "$2 failed" >&2; exit 1; }
    awk '{printf "%.4f %.4f\n", $1, $2 + $3}' <<<"$t"
}
median() { sort -g | awk '{a[NR] = $1} END {print (NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2)}'; }
# The lower quartile: on a shared machine some runs of either program take
# much longer (other work on the same cores); this shows the quiet runs.
quartile() { sort -g | awk '{a[NR] = $1} END {print a[int((NR + 3) / 4)]}'; }

for _ in 1 2; do
    for exe in Quillob.exe baseline.exe manifest.exe; do
        measure "$([ $exe = Quillob.exe ] && echo "$app" || echo "$work")" $exe >/dev/null
    done
done
qw=() qc=() bw=() bc=() mw=() mc=() rw=() rc=() sw=() sc=()
ratio() { awk -v x="$1" -v y="$2" 'BEGIN {printf "%.4f", (y > 0 ? x / y : 0)}'; }
for _ in $(seq "$RUNS"); do
    read -r a b < <(measure "$app" Quillob.exe)
    read -r c d < <(measure "$work" baseline.exe)
    read -r e f < <(measure "$work" manifest.exe)
    qw+=("$a") qc+=("$b") bw+=("$c") bc+=("$d") mw+=("$e") mc+=("$f")
    rw+=("$(ratio "$a" "$c")") rc+=("$(ratio "$b" "$d")")
    sw+=("$(ratio "$a" "$e")") sc+=("$(ratio "$b" "$f")")
done
m() { printf '%s\n' "$@" | median; }
q() { printf '%s\n' "$@" | quartile; }
echo "rounds: $RUNS, medians (lower quartiles)"
echo "  Quillob.exe:        wall $(m "${qw[@]}") s ($(q "${qw[@]}")), CPU $(m "${qc[@]}") s ($(q "${qc[@]}"))"
echo "  baseline:           wall $(m "${bw[@]}") s ($(q "${bw[@]}")), CPU $(m "${bc[@]}") s ($(q "${bc[@]}"))"
echo "  baseline, manifest: wall $(m "${mw[@]}") s ($(q "${mw[@]}")), CPU $(m "${mc[@]}") s ($(q "${mc[@]}"))"
echo "ratio to the baseline, wall: $(m "${rw[@]}")  (goal 1.05; of the quartiles $(ratio "$(q "${qw[@]}")" "$(q "${bw[@]}")"))"
echo "ratio to the baseline, CPU:  $(m "${rc[@]}")  (goal 1.2; of the quartiles $(ratio "$(q "${qc[@]}")" "$(q "${bc[@]}")"))"
echo "ratio to the baseline with the manifest, wall: $(m "${sw[@]}"), CPU: $(m "${sc[@]}")"
