#!/usr/bin/env bash
# Whole-run figures, with public tools only:
#  1. a run of the program on a 100 KB input, against the do-nothing Qt
#     program (window, then end at the first 200 ms tick);
#  2. a 1 GB input: the program's peak memory, and the line list's load time
#     against wc -l on the same file.
# Usage: bench/whole_run.sh [runs]   (needs about 3 GB free in /tmp)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
B="$ROOT/build"
RUNS=${1:-10}
work=$(mktemp -d /tmp/quillob-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
unset DISPLAY WAYLAND_DISPLAY

median() { sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
seconds() { /usr/bin/time -f %e "$@" 2>&1 >/dev/null | tail -1; }

# --- 1. the 100 KB run ---------------------------------------------------------
cp "$B/Quillob" "$work/"
head -c 102400 /dev/urandom | base64 -w 76 > "$work/in.txt"
printf '[FileLocation]\r\nFilePath=%s/in.txt\r\n' "$work" > "$work/Quillob.ini"
a=() b=()
for _ in $(seq "$RUNS"); do
    a+=("$(cd "$work" && HOME="$work" XDG_CONFIG_HOME="$work/cfg" seconds ./Quillob)")
    b+=("$(seconds "$B/bench/bench_window_baseline")")
done
qa=$(printf '%s\n' "${a[@]}" | median); qb=$(printf '%s\n' "${b[@]}" | median)
echo "100 KB run: Quillob median ${qa}s, baseline median ${qb}s, ratio $(echo "$qa $qb" | awk '{printf "%.3f", $1/$2}')"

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
