#!/usr/bin/env bash
# Runs a GoogleTest program under Wine with the screen at DPI dots per
# inch: the caller's prefix gets that resolution for the run and back
# afterwards. The program runs on an X server and a Wine desktop of its
# own, 1280x1024, whatever display mode an earlier case left Wine's server
# in (it keeps one for every program that has no desktop of its own).
# ctest runs these alone, as every Wine program started meanwhile would
# see the resolution too. Passes when the program's tests passed.
#   at_dpi.sh DPI PROGRAM [ARGS...]
set -euo pipefail
dpi=$1
shift
WINE=${WINE:-wine}
KEY='HKCU\Control Panel\Desktop'
WORK=$(mktemp -d "${TMPDIR:-/tmp}/quillob-dpi.XXXXXX")
XPID=""
restore() {
    "$WINE" reg delete "$KEY" /v LogPixels /f >/dev/null 2>&1 || true
    [ -z "$XPID" ] || { kill "$XPID" 2>/dev/null; wait "$XPID" 2>/dev/null; } || true
    rm -rf "$WORK"
}
trap restore EXIT
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$WORK/display" >/dev/null 2>&1 &
XPID=$!
for _ in $(seq 200); do
    [ -s "$WORK/display" ] && break
    kill -0 "$XPID" 2>/dev/null || { echo "Xvfb did not start" >&2; exit 1; }
    sleep 0.05
done
export DISPLAY=":$(head -n1 "$WORK/display")"
"$WINE" reg add "$KEY" /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
# A desktop's programs give it no exit code: their report says how it went.
program=$1
shift
"$WINE" explorer "/desktop=quillob-dpi$dpi,1280x1024" "$program" "$@" </dev/null 2>&1 |
    tee "$WORK/out"
grep -q '^\[  PASSED  \]' "$WORK/out" && ! grep -q '^\[  FAILED  \]' "$WORK/out"
