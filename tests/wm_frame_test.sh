#!/usr/bin/env bash
# Under a real X server with a window manager, the window's outer frame is
# 524 x 355 and centred on the desktop. The settings file is a FIFO, so the
# job fails before it starts and the window stays up behind the error box.
# Usage: wm_frame_test.sh PATH/TO/Quillob
set -u
exe=$1
for tool in Xvfb openbox xwininfo xprop; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
work=$(mktemp -d /tmp/quillob-wm.XXXXXX)
pids=()
cleanup() { kill "${pids[@]}" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

cp "$exe" "$work/Quillob"
mkfifo "$work/Quillob.ini"

# Polls until the command succeeds; gives up after 30 s.
wait_for() {
    local end=$((SECONDS + 30))
    until "$@"; do
        [ "$SECONDS" -lt "$end" ] || return 1
        sleep 0.1
    done
}
wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
# Sets $geometry to the outer frame of Form1 once the window manager has
# framed it; succeeds when that is the expected frame.
frame_as_expected() {
    local info extents l r t b x y w h
    info=$(xwininfo -name Form1 2>/dev/null) || return 1
    extents=$(xprop -name Form1 _NET_FRAME_EXTENTS 2>/dev/null | grep -o '[0-9, ]*$') || return 1
    [ -n "$extents" ] || return 1
    IFS=', ' read -r l r t b <<<"$extents"
    x=$(awk '/Absolute upper-left X/ {print $4}' <<<"$info")
    y=$(awk '/Absolute upper-left Y/ {print $4}' <<<"$info")
    w=$(awk '/Width:/ {print $2}' <<<"$info")
    h=$(awk '/Height:/ {print $2}' <<<"$info")
    geometry="$((w + l + r))x$((h + t + b))+$((x - l))+$((y - t))"
    [ "$geometry" = "524x355+250+206" ]
}

# The server picks a free display itself and writes its number, so two
# tests starting at once never meet on one display.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 & pids+=($!)
display_known() { grep -q '[0-9]' "$work/display"; }
wait_for display_known || { echo "Xvfb did not come up"; exit 1; }
export DISPLAY=:$(tr -dc '0-9' <"$work/display")
wait_for xprop -root >/dev/null 2>&1 || { echo "Xvfb did not answer on $DISPLAY"; exit 1; }
openbox >"$work/openbox.log" 2>&1 & pids+=($!)
wait_for wm_ready || { echo "openbox did not take over $DISPLAY:"; cat "$work/openbox.log"; exit 1; }
(cd "$work" && HOME="$work" XDG_CONFIG_HOME="$work/.config" exec ./Quillob) >/dev/null 2>&1 & pids+=($!)

geometry=""
wait_for frame_as_expected
echo "outer frame: ${geometry:-not found}"
[ "$geometry" = "524x355+250+206" ]
