#!/usr/bin/env bash
# Whole-run figures, with public tools only:
#  1. a run of the program on a 100 KB input against the do-nothing Qt
#     program (window, then end at the first 200 ms tick), in turn, RUNS
#     rounds; the median of the per-round ratios of wall time, bound 1.10;
#  2. a 1 GB input: the program's peak memory, and the line list's load time
#     against wc -l on the same file (left out with --window-only).
# Exit status 1 when the ratio of 1. passes its bound times SLACK (default
# 1; the check's benchmark stage passes 2, so that only a gross regression
# fails on a busy machine) or a run fails.
# Usage: bench/whole_run.sh [--rounds N] [--slack F] [--window-only]
#        (needs about 3 GB free in /tmp without --window-only)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
B=${QUILLOB_BUILD:-$ROOT/build}  # another tree: QUILLOB_BUILD=/path/to/tree
RUNS=10 SLACK=1 BOUND=1.10 HUGE=1
while [ $# -gt 0 ]; do
    case "$1" in
    --rounds) RUNS=$2; shift ;;
    --slack) SLACK=$2; shift ;;
    --window-only) HUGE=0 ;;
    [0-9]*) RUNS=$1 ;;  # the old form: whole_run.sh RUNS
    *) echo "usage: $0 [--rounds N] [--slack F] [--window-only]" >&2; exit 2 ;;
    esac
    shift
done
work=$(mktemp -d /tmp/quillob-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
unset DISPLAY WAYLAND_DISPLAY

median() { sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
seconds() { /usr/bin/time -f %e "$@" 2>&1 >/dev/null | tail -1; }
# Wall seconds of one run, to the nanosecond; the run must end with 0.
wall() {
    local t0 t1
    t0=$(date +%s%N)
    "$@" >/dev/null 2>&1 || { echo "FAIL: $* ended with $?" >&2; exit 1; }
    t1=$(date +%s%N)
    awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.4f", (b - a) / 1e9}'
}

# --- 1. the 100 KB run ---------------------------------------------------------
cp "$B/Quillob" "$work/"
head -c 102400 /dev/urandom | base64 -w 76 > "$work/in.txt"
printf '[FileLocation]\r\nFilePath=%s/in.txt\r\n' "$work" > "$work/Quillob.ini"
quillob() { (cd "$work" && HOME="$work" XDG_CONFIG_HOME="$work/cfg" ./Quillob); }
wall quillob >/dev/null; wall "$B/bench/bench_window_baseline" >/dev/null  # warm-up
a=() b=() r=()
for i in $(seq "$RUNS"); do
    if [ $((i % 2)) -eq 1 ]; then  # which goes first alternates
        a+=("$(wall quillob)")
        b+=("$(wall "$B/bench/bench_window_baseline")")
    else
        b+=("$(wall "$B/bench/bench_window_baseline")")
        a+=("$(wall quillob)")
    fi
    r+=("$(awk -v x="${a[-1]}" -v y="${b[-1]}" 'BEGIN {printf "%.3f", x / y}')")
done
qa=$(printf '%s\n' "${a[@]}" | median); qb=$(printf '%s\n' "${b[@]}" | median)
ratio=$(printf '%s\n' "${r[@]}" | median)
echo "100 KB run: Quillob median ${qa}s, bare Qt window median ${qb}s ($RUNS rounds)"
echo "Linux whole run / bare Qt window: $ratio (bound $BOUND)"
failed=0
if awk -v r="$ratio" -v b="$BOUND" -v s="$SLACK" 'BEGIN {exit !(r > b * s)}'; then
    echo "FAIL: the ratio $ratio is past $(awk -v b="$BOUND" -v s="$SLACK" 'BEGIN {print b * s}')"
    failed=1
fi
[ "$HUGE" -eq 1 ] || exit "$failed"

# --- 2. the 1 GB input -----------------------------------------------------------
big="$work/big.txt"
{ yes 'The quick brown fox; jumps (over) the lazy dog?  {twice}	tabbed "quoted" text' || true; } \
    | head -c 1073741824 > "$big"
size=$(stat -c %s "$big")
printf '[FileLocation]\r\nFilePath=%s\r\n' "$big" > "$work/Quillob.ini"
rss=$( (cd "$work" && HOME="$work" XDG_CONFIG_HOME="$work/cfg" /usr/bin/time -f %M ./Quillob) 2>&1 | tail -1)
echo "1 GB run: peak memory $((rss / 1024)) MiB for a $((size / 1048576)) MiB file," \
     "ratio $(echo "$rss $size" | awk '{printf "%.2f", $1*1024/$2}')"
cat "$big" > /dev/null  # warm the page cache for both
l=() w=()
for _ in $(seq 3); do
    l+=("$(seconds "$B/bench/bench_load" "$big")")
    w+=("$(seconds wc -l "$big")")
done
ql=$(printf '%s\n' "${l[@]}" | median); qw=$(printf '%s\n' "${w[@]}" | median)
echo "1 GB load: line list ${ql}s, wc -l ${qw}s, ratio $(echo "$ql $qw" | awk '{printf "%.2f", $1/$2}')"
exit "$failed"
