#!/usr/bin/env bash
# Runs a Windows program under Wine with the screen at DPI dots per inch:
# the caller's prefix gets that resolution for the run and back afterwards.
# ctest runs these alone, as every Wine program started meanwhile would
# see it too.
#   at_dpi.sh DPI PROGRAM [ARGS...]
set -euo pipefail
dpi=$1
shift
WINE=${WINE:-wine}
KEY='HKCU\Control Panel\Desktop'
restore() { "$WINE" reg delete "$KEY" /v LogPixels /f >/dev/null 2>&1 || true; }
trap restore EXIT
"$WINE" reg add "$KEY" /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
"$WINE" "$@"
