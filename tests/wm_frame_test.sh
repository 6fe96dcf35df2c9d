#!/usr/bin/env bash
# Under a real X server with a window manager, the window's outer frame is
# 524 x 355 and centred on the desktop. The settings file is a FIFO, so the
# job fails before it starts and the window stays up behind the error box.
#
# Every wait is for the event that answers it, never a sleep or a poll:
# Xvfb names its display once it takes clients, and one xev on the root
# window reports every change there (openbox announcing itself, the frames
# it makes, moves and resizes, their properties), after each of which the
# state is looked at again. xev listens before anything it must see
# happens. A busy machine only makes the test slower; the deadline (two
# minutes without an event) only stops a hang.
# Usage: wm_frame_test.sh PATH/TO/Quillob
set -u
exe=$1
for tool in Xvfb openbox xwininfo xprop xev; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
work=$(mktemp -d /tmp/quillob-wm.XXXXXX)
pids=()
cleanup() { kill "${pids[@]}" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
deadline=120

cp "$exe" "$work/Quillob"
mkfifo "$work/Quillob.ini"

wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
# Sets $geometry to the outer frame of Form1 as the window manager has
# framed it; succeeds when that is the expected frame.
frame_as_expected() {
    local id info extents l r t b x y w h
    id=$(xwininfo -name Form1 2>/dev/null | awk '/Window id:/ {print $4}')
    [ -n "$id" ] || return 1
    info=$(xwininfo -id "$id" 2>/dev/null) || return 1
    extents=$(xprop -id "$id" _NET_FRAME_EXTENTS 2>/dev/null | grep -o '[0-9, ]*$') || return 1
    [ -n "$extents" ] || return 1
    IFS=', ' read -r l r t b <<<"$extents"
    x=$(awk '/Absolute upper-left X/ {print $4}' <<<"$info")
    y=$(awk '/Absolute upper-left Y/ {print $4}' <<<"$info")
    w=$(awk '/Width:/ {print $2}' <<<"$info")
    h=$(awk '/Height:/ {print $2}' <<<"$info")
    geometry="$((w + l + r))x$((h + t + b))+$((x - l))+$((y - t))"
    [ "$geometry" = "524x355+250+206" ]
}
# after_events CHECK: reads xev's report until CHECK succeeds after one of
# its events; fails when xev ends or no event comes for $deadline s.
after_events() {
    local line
    while IFS= read -r -t "$deadline" line <&"$events"; do
        case $line in
        [A-Za-z]*" event, serial"*) "$1" && return 0 ;;
        esac
    done
    return 1
}

# The server writes its display number once it accepts clients; it picks a
# free one itself, so two tests starting at once never meet on one display.
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 & pids+=($!)
display=""
read -r -t "$deadline" display <"$work/display"
[ -n "$display" ] || { echo "Xvfb did not come up"; exit 1; }
export DISPLAY=:$display

mkfifo "$work/events"
xev -root -event substructure -event property >"$work/events" 2>"$work/xev.log" & pids+=($!)
exec {events}<"$work/events"
# xev says nothing until an event comes: a property of our own on the root
# window, set until xev reports it, shows that it listens.
listening() {
    local line
    for ((n = 0; n < deadline; n++)); do
        xprop -root -f _QUILLOB_PROBE 8s -set _QUILLOB_PROBE "$n" 2>/dev/null
        # One second for xev's answer to this probe before the next one.
        if IFS= read -r -t 1 line <&"$events"; then return 0; fi
    done
    return 1
}
listening || { echo "xev did not listen on $DISPLAY:"; cat "$work/xev.log"; exit 1; }

openbox >"$work/openbox.log" 2>&1 & pids+=($!)
wm_ready || after_events wm_ready || { echo "openbox did not take over $DISPLAY:"; cat "$work/openbox.log"; exit 1; }

(cd "$work" && HOME="$work" XDG_CONFIG_HOME="$work/.config" exec ./Quillob) >"$work/quillob.log" 2>&1 & pids+=($!)
geometry=""
after_events frame_as_expected
echo "outer frame: ${geometry:-not found}"
if [ "$geometry" != "524x355+250+206" ]; then
    echo "the program said:"
    cat "$work/quillob.log"
    exit 1
fi
