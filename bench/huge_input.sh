#!/usr/bin/env bash
# Huge inputs, as whole headless runs of the program, with public tools only.
# Prints, each as a ratio or a difference measured in this one call:
#   time:   (run on a 1 GB cached input - run on 100 KB) / wc -l on the 1 GB
#           file, taken round by round in turn and then the median;  bound 1.2
#   memory: peak RSS of the 1 GB run - peak RSS of the 100 KB run;    bound 16 MiB
#   scale:  only with --scale: a 30 GB input, written as real bytes, ends with
#           exit code 0 and the right output; the file is deleted afterwards.
# Every run's output is checked against a run on the input's first 200 KB,
# which holds all that the cut to 100000 characters can keep.
# Exit status 1 when an output is wrong or a figure passes its bound times
# SLACK (default 1; the check's benchmark stage passes 2, so that only a
# gross regression fails on a busy machine).
#
# Usage: bench/huge_input.sh [--scale] [--runs N] [--slack F]   (after scripts/check)
# QUILLOB_BUILD=/path/to/tree runs another build tree's program.
# Needs about 1.1 GB free in ${TMPDIR:-/tmp}; with --scale 31 GB more.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
B=${QUILLOB_BUILD:-$ROOT/build}
RUNS=5 SCALE=0 SLACK=1
while [ $# -gt 0 ]; do
    case "$1" in
    --scale) SCALE=1 ;;
    --runs) RUNS=$2; shift ;;
    --slack) SLACK=$2; shift ;;
    *) echo "usage: $0 [--scale] [--runs N] [--slack F]" >&2; exit 2 ;;
    esac
    shift
done
[ -x "$B/Quillob" ] || { echo "$B/Quillob is missing: run scripts/check first" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing (package time, scripts/lib.sh)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/quillob-huge.XXXXXX")
trap 'rm -rf "$work"' EXIT
unset DISPLAY WAYLAND_DISPLAY
free_kb() { df -Pk "$work" | awk 'NR == 2 {print $4}'; }

# A folder per input: the program, its settings file and a scratch home.
setup() {  # name input-path
    mkdir -p "$work/$1/home"
    cp "$B/Quillob" "$work/$1/"
    printf '[FileLocation]\r\nFilePath=%s\r\n' "$2" > "$work/$1/Quillob.ini"
}

# Runs the program of folder $1; sets SECONDS_TAKEN, PEAK_KB and STATUS.
run() {
    local d="$work/$1" t0 t1
    t0=$(date +%s%N)
    STATUS=0
    (cd "$d" && HOME="$d/home" XDG_CONFIG_HOME="$d/home/.config" \
        /usr/bin/time -o "$d/time" -f %M ./Quillob) 2>"$d/stderr" || STATUS=$?
    t1=$(date +%s%N)
    SECONDS_TAKEN=$(awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.3f", (b - a) / 1e9}')
    PEAK_KB=$(tail -1 "$d/time")
}

wall() {  # seconds that a command takes
    local t0 t1
    t0=$(date +%s%N)
    "$@" > /dev/null
    t1=$(date +%s%N)
    awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.3f", (b - a) / 1e9}'
}

median() { sort -g | awk '{a[NR] = $1} END {print (NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2)}'; }

failed=0
check_output() {  # folder, input file name, reference output
    if [ "$STATUS" -ne 0 ]; then
        echo "FAIL: the $1 run ended with exit code $STATUS: $(head -c 300 "$work/$1/stderr")"
        failed=1
    elif ! cmp -s "$work/Mod$2" "$3"; then
        echo "FAIL: the $1 run's output differs from the reference"
        failed=1
    fi
}

# Lines of every kind the scrub touches; CR LF, and a last line cut short.
line='The quick brown fox; jumps (over) the lazy dog?  {twice}	tabbed "quoted" text'
make_input() {  # path bytes
    { yes "$line"$'\r' || true; } | head -c "$2" > "$1"
}

if [ "$(free_kb)" -lt $((1200 * 1024)) ]; then
    echo "Not enough room in $work for the 1 GB input" >&2
    exit 2
fi
make_input "$work/small.txt" 102400
make_input "$work/big.txt" 1073741824
head -c 204800 "$work/big.txt" > "$work/ref.txt"
setup small "$work/small.txt"
setup big "$work/big.txt"
setup ref "$work/ref.txt"
run ref
[ "$STATUS" -eq 0 ] || { echo "the reference run failed: $(cat "$work/ref/stderr")" >&2; exit 1; }
reference="$work/Modref.txt"
[ -s "$reference" ] || { echo "the reference run wrote no output" >&2; exit 1; }

cat "$work/big.txt" > /dev/null  # cached for every run below
ratios=() bigs=() smalls=() wcs=() big_kb=() small_kb=()
for _ in $(seq "$RUNS"); do
    run big
    check_output big big.txt "$reference"
    bigs+=("$SECONDS_TAKEN") big_kb+=("$PEAK_KB")
    run small
    check_output small small.txt "$reference"  # over 100000 characters too
    smalls+=("$SECONDS_TAKEN") small_kb+=("$PEAK_KB")
    wcs+=("$(wall wc -l "$work/big.txt")")
    ratios+=("$(awk -v b="${bigs[-1]}" -v s="${smalls[-1]}" -v w="${wcs[-1]}" \
        'BEGIN {printf "%.3f", (b - s) / w}')")
done
m() { printf '%s\n' "$@" | median; }
ratio=$(m "${ratios[@]}")
extra_kb=$(( $(m "${big_kb[@]}") - $(m "${small_kb[@]}") ))
echo "runs: $RUNS, medians"
echo "  1 GB run $(m "${bigs[@]}") s, 100 KB run $(m "${smalls[@]}") s, wc -l on 1 GB $(m "${wcs[@]}") s"
echo "  peak RSS: 1 GB run $(m "${big_kb[@]}") KiB, 100 KB run $(m "${small_kb[@]}") KiB"
echo "time:   (1 GB run - 100 KB run) / wc -l = $ratio  (bound 1.2; per round: ${ratios[*]})"
echo "memory: 1 GB run - 100 KB run = $extra_kb KiB  (bound 16 MiB = 16384 KiB)"
awk -v r="$ratio" -v s="$SLACK" 'BEGIN {exit !(r <= 1.2 * s)}' ||
    { echo "FAIL: time: $ratio is past $(awk -v s="$SLACK" 'BEGIN {print 1.2 * s}')"; failed=1; }
awk -v k="$extra_kb" -v s="$SLACK" 'BEGIN {exit !(k <= 16384 * s)}' ||
    { echo "FAIL: memory: $extra_kb KiB is past $(awk -v s="$SLACK" 'BEGIN {print 16384 * s}') KiB"; failed=1; }
rm -f "$work/big.txt" "$work/Modbig.txt"

if [ "$SCALE" -eq 1 ]; then
    bytes=$((30 * 1024 * 1024 * 1024))
    if [ "$(free_kb)" -lt $((bytes / 1024 + 2 * 1024 * 1024)) ]; then
        echo "FAIL: scale: not enough room in $work for 30 GB"
        failed=1
    else
        make_input "$work/huge.txt" "$bytes"  # real bytes: no hole anywhere
        echo "scale: 30 GB input of $(stat -c %s "$work/huge.txt") bytes," \
             "$(( $(stat -c %b "$work/huge.txt") * $(stat -c %B "$work/huge.txt") / 1048576 )) MiB on disk"
        setup huge "$work/huge.txt"
        run huge
        rm -f "$work/huge.txt"
        check_output huge huge.txt "$reference"
        echo "scale: exit code $STATUS, $SECONDS_TAKEN s, peak RSS $PEAK_KB KiB," \
             "output $(cmp -s "$work/Modhuge.txt" "$reference" && echo right || echo WRONG)"
    fi
fi
exit "$failed"
