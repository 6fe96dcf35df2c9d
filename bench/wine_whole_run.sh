#!/usr/bin/env bash
# Whole runs of the Windows program under Wine, against the same job done by
# hand on the plain Win32 API (bench/job_win32.cpp: the same window and
# manifest, GetPrivateProfileString, the input read whole, the list box
# filled between WM_SETREDRAW off and on, the eleven replacements, the same
# bytes out). Both run on the same 100 KB input in folders of their own,
# in turn (which goes first alternates), with a warm Wine server: the
# release zip's Quillob.exe as shipped, the plain program, and for the
# fixed cost a bare window that ends at its first 200 ms timer
# (bench/window_baseline_win32.cpp). Every run's output must equal the
# plain program's, byte for byte.
# Prints the medians of wall and CPU time (the process's own and the Wine
# server's, bench/rusage_run.py) and the median of the per-round ratios:
#   wall: Quillob.exe / the plain job                              bound 1.10
#   CPU:  the same, for information
# Exit status 1 when an output differs, a run fails, or the wall ratio
# passes its bound times SLACK (default 1; the check's benchmark stage
# passes 2, so that only a gross regression fails on a busy machine).
#
# Usage: bench/wine_whole_run.sh [--rounds N] [--slack F]   (after build_windows)
set -euo pipefail
source "$(dirname "$0")/../scripts/lib.sh"
ROUNDS=20 SLACK=1 BOUND=1.10
while [ $# -gt 0 ]; do
    case "$1" in
    --rounds) ROUNDS=$2; shift ;;
    --slack) SLACK=$2; shift ;;
    *) echo "usage: $0 [--rounds N] [--slack F]" >&2; exit 2 ;;
    esac
    shift
done
W="$ROOT/build-win"
command -v python3 >/dev/null || { echo "python3 is missing (scripts/lib.sh)" >&2; exit 2; }
for f in bench/bench_job_win32.exe bench/bench_window_baseline_win32.exe; do
    [ -f "$W/$f" ] || { echo "$W/$f is missing: run build_windows first" >&2; exit 2; }
done
(cd "$W" && cpack >/dev/null)

work=$(mktemp -d "${TMPDIR:-/tmp}/quillob-winbench.XXXXXX")
trap 'rm -rf "$work"; wineserver -k 2>/dev/null || true' EXIT
(cd "$work" && cmake -E tar xf "$W"/Quillob-*-win64.zip)
app=$(echo "$work"/Quillob-*-win64)
plain="$work/plain" bare="$work/bare"
mkdir "$plain" "$bare"
cp "$W/bench/bench_job_win32.exe" "$plain/job.exe"
cp "$W/bench/bench_window_baseline_win32.exe" "$bare/baseline.exe"
# The same 100 KB input and settings for both: every kind of line the
# scrub touches, CR LF ends, over the 100000-character cut.
line=$'The quick brown fox; jumps (over) the lazy dog?  {twice}\ttabbed "quoted" a\\b/c text'
{ yes "$line"$'\r' || true; } | head -c 102400 > "$app/notes.txt"
printf '[FileLocation]\r\nFilePath=notes.txt\r\n\r\n[FileLimits]\r\nMaxFileSize=100000\r\n' > "$app/Quillob.ini"
cp "$app/notes.txt" "$app/Quillob.ini" "$plain/"
start_wine
# A warm server: Wine's desktop and services stay up between the runs
# while a program of its own (notepad, hidden on the null driver) lives.
wine notepad </dev/null >/dev/null 2>&1 &
sleep 2

# Runs one program in its folder; prints "wall cpu" in seconds, the CPU
# time being the process's own plus what the Wine server spent for it.
measure() {  # folder exe
    local t
    rm -f "$1/Modnotes.txt"
    t=$(cd "$1" && "$ROOT/bench/rusage_run.py" wine "$2") || { echo "FAIL: $2 ended with an error" >&2; exit 1; }
    awk '{printf "%.4f %.4f\n", $1, $2 + $3}' <<<"$t"
}
same_output() {
    cmp -s "$app/Modnotes.txt" "$plain/Modnotes.txt" ||
        { echo "FAIL: Quillob.exe's output differs from the plain Win32 job's" >&2; exit 1; }
}
median() { sort -g | awk '{a[NR] = $1} END {print (NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2)}'; }
ratio() { awk -v x="$1" -v y="$2" 'BEGIN {printf "%.3f", (y > 0 ? x / y : 0)}'; }

for _ in 1 2; do  # warm-up, and the outputs compared once more
    measure "$app" Quillob.exe >/dev/null
    measure "$plain" job.exe >/dev/null
    same_output
    measure "$bare" baseline.exe >/dev/null
done
qw=() qc=() pw=() pc=() bw=() rw=() rc=()
for i in $(seq "$ROUNDS"); do
    # Which goes first alternates, so that neither always meets the other's
    # after-effects (the server's caches, the disk's flush).
    if [ $((i % 2)) -eq 1 ]; then
        read -r a b < <(measure "$app" Quillob.exe)
        read -r c d < <(measure "$plain" job.exe)
    else
        read -r c d < <(measure "$plain" job.exe)
        read -r a b < <(measure "$app" Quillob.exe)
    fi
    same_output
    read -r e _ < <(measure "$bare" baseline.exe)
    qw+=("$a") qc+=("$b") pw+=("$c") pc+=("$d") bw+=("$e")
    rw+=("$(ratio "$a" "$c")") rc+=("$(ratio "$b" "$d")")
done
m() { printf '%s\n' "$@" | median; }
wall=$(m "${rw[@]}")
echo "rounds: $ROUNDS, medians; outputs byte-identical"
echo "  Quillob.exe:        wall $(m "${qw[@]}") s, CPU $(m "${qc[@]}") s"
echo "  plain Win32 job:    wall $(m "${pw[@]}") s, CPU $(m "${pc[@]}") s"
echo "  bare window:        wall $(m "${bw[@]}") s"
echo "Windows whole run / plain Win32 job: wall $wall (bound $BOUND), CPU $(m "${rc[@]}")"
if awk -v r="$wall" -v b="$BOUND" -v s="$SLACK" 'BEGIN {exit !(r > b * s)}'; then
    echo "FAIL: the wall ratio $wall is past $(awk -v b="$BOUND" -v s="$SLACK" 'BEGIN {print b * s}')"
    exit 1
fi
