#!/usr/bin/env bash
# The window on a real desktop: Xvfb, openbox and a session bus of its own
# (with the AT-SPI bus that Qt's accessibility bridge joins). The settings
# file is a FIFO, so the job fails before it starts and the window waits
# behind the error box: both stay up to be read.
#
#   desktop_test.sh CASE PATH/TO/Quillob
#
# Cases (one ctest entry each):
#   NoStartupId        started as cron or a systemd timer starts it, while
#                      keys are typed into another window: that window stays
#                      active and gets every key; the box asks for attention,
#                      keeps the window waiting until answered, and then
#                      closing the window ends the run with 2
#   EmptyStartupId     DESKTOP_STARTUP_ID set but empty is no startup id: the
#                      same as NoStartupId
#   StartupId          started by a launcher (DESKTOP_STARTUP_ID): the
#                      program's window is active
#   ActivationToken    XDG_ACTIVATION_TOKEN alone counts as well
#   ScreenReaderNames  what AT-SPI shows: the edit box named by Label1 with a
#                      labelled-by relation, the list box named, the button
#                      by its text, the window by its caption
# Exit code 0 pass, 1 fail (what differed on standard error), 77 skip (a
# tool missing).
set -u
CASE=$1
EXE=$2
for tool in Xvfb openbox xprop xdotool xev dbus-run-session; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
# Debian's python3, whose pyatspi the packages install (not a python3 of
# another installation that PATH may name first).
PYTHON=/usr/bin/python3
if [ "$CASE" = ScreenReaderNames ] && ! "$PYTHON" -c 'import pyatspi' 2>/dev/null; then
    echo "SKIP: pyatspi (python3-pyatspi) is not installed"
    exit 77
fi
# A session bus of our own, so the case never meets a desktop's bus.
if [ -z "${QUILLOB_OWN_BUS:-}" ]; then
    QUILLOB_OWN_BUS=1 exec dbus-run-session -- "$0" "$@" 2> >(grep -v 'fd limit\|dbus-daemon\[' >&2)
fi

# shellcheck source=window_scratch.sh
source "$(dirname "$0")/window_scratch.sh" desktop

# Polls until the command succeeds; gives up after 30 s.
wait_for() {
    local end=$((SECONDS + 30))
    until "$@"; do
        [ "$SECONDS" -lt "$end" ] || return 1
        sleep 0.1
    done
}

cp "$EXE" "$work/Quillob"
mkfifo "$work/Quillob.ini"

# -noreset: the server stays as it is when a probe, its last client, goes.
Xvfb -displayfd 3 -noreset -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 & pids+=($!)
# The number whole, its line ended: a part of "10" would name another's :1.
display_known() { grep -qsx '[0-9][0-9]*' "$work/display" && [ "$(wc -l <"$work/display")" -ge 1 ]; }
wait_for display_known || fail "Xvfb did not come up"
export DISPLAY=:$(tr -dc '0-9' <"$work/display")
wait_for xprop -root >/dev/null 2>&1 || fail "Xvfb did not answer on $DISPLAY"
wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
# openbox again if it gave up at once: a loaded machine can refuse a first
# connection that a second one gets.
wm_started() {
    if [ -z "${wm:-}" ] || ! kill -0 "$wm" 2>/dev/null; then
        openbox >>"$work/openbox.log" 2>&1 &
        wm=$!
        pids+=("$wm")
    fi
    wm_ready
}
wait_for wm_started || fail "openbox did not take over $DISPLAY: $(cat "$work/openbox.log")"

# The program as a scheduler starts it: none of the launcher's variables,
# but those the case sets. Its own HOME, so no store of the user's counts.
# Qt joins the AT-SPI bus only where the case says so.
start_program() {  # [VAR=VALUE...]
    (cd "$work" && exec env -u DESKTOP_STARTUP_ID -u XDG_ACTIVATION_TOKEN -u WAYLAND_DISPLAY \
        -u QT_LINUX_ACCESSIBILITY_ALWAYS_ON HOME="$work" XDG_CONFIG_HOME="$work/.config" "$@" \
        ./Quillob >"$work/program.out" 2>&1) & pids+=($!)
    program=$!
}

# Fails while there is none: a pipe's status would be head's, always 0.
window_of() {
    local w
    w=$(xdotool search --name "^$1\$" 2>/dev/null | head -n1)
    [ -n "$w" ] && echo "$w"
}
active() { xdotool getactivewindow 2>/dev/null; }
# The box: a window named after the program that asks for input.
box_up() {
    local w
    for w in $(xdotool search --name '^Quillob$' 2>/dev/null); do
        xprop -id "$w" WM_HINTS 2>/dev/null | grep -q 'accepts input' && { box=$w; return 0; }
    done
    return 1
}

# Another program has the keyboard: xev's window, which prints every key
# that reaches it.
holder_has_keyboard() {
    # Line by line: a file would hold the key lines back in xev's buffer.
    stdbuf -oL xev -name holder >"$work/holder.out" 2>&1 & pids+=($!)
    wait_for window_of holder >/dev/null || fail "the other window did not come up"
    holder=$(window_of holder)
    # As a user would click it: the window manager's own choice for a new
    # window varies with the load, and under load it may turn down a bare
    # activation request; a click in the window it always takes.
    is_active() {
        [ "$(active)" = "$holder" ] && return 0
        xdotool windowactivate "$holder" 2>/dev/null
        xdotool mousemove --window "$holder" 20 20 click 1 2>/dev/null
        false
    }
    wait_for is_active || fail "the other window did not get the keyboard"
}

# Types while the program starts and its box comes up, noting every window
# that is active meanwhile; then checks that the other window kept the
# keyboard and got every key.
keyboard_stays() {  # [VAR=VALUE...]
    holder_has_keyboard
    start_program "$@"
    local typed=0
    form=""
    box=""
    : >"$work/active.log"
    local end=$((SECONDS + 30))
    until [ -n "$box" ] && [ "$typed" -ge 20 ]; do
        [ "$SECONDS" -lt "$end" ] || fail "no box within 30 s (typed $typed keys): $(cat "$work/program.out")"
        xdotool type --delay 10 ab && typed=$((typed + 2))
        active >>"$work/active.log"
        box_up || true
    done
    form=$(window_of Form1)
    [ -n "$form" ] || fail "no window Form1"
    sleep 0.5  # a late activation would show now
    active >>"$work/active.log"
    xdotool type --delay 10 ab && typed=$((typed + 2))
    local others
    others=$(sort -u "$work/active.log" | grep -v "^$" | grep -vx "$holder" | tr "\n" " ")
    [ -z "$others" ] || fail "the keyboard went to window(s) $others (Form1 $form, box $box)"
    wait_for keys_arrived "$typed" || fail "$(grep -c KeyPress "$work/holder.out") of $typed keys reached the other window"
    xprop -id "$box" _NET_WM_STATE WM_HINTS | grep -q '_NET_WM_STATE_DEMANDS_ATTENTION\|[Uu]rgency' ||
        fail "the box does not ask for attention: $(xprop -id "$box" _NET_WM_STATE WM_HINTS)"
}

# The user turns to the box and answers it; the window stays, idle, and
# closing it ends the run with 2. Until the box is answered the window
# waits: Alt+F4 on it closes nothing.
answer_and_close() {
    xdotool windowactivate "$form" 2>/dev/null
    xdotool key alt+F4
    sleep 0.5
    kill -0 "$program" 2>/dev/null || fail "the window closed while the box waited"
    xdotool windowactivate "$box" 2>/dev/null
    box_active() { [ "$(active)" = "$box" ]; }
    wait_for box_active || fail "the box could not be activated"
    xdotool key Return
    box_gone() { ! xdotool search --name '^Quillob$' 2>/dev/null | grep -qx "$box"; }
    wait_for box_gone || fail "the box stayed after Return"
    xdotool windowactivate "$form" 2>/dev/null
    form_active() { [ "$(active)" = "$form" ]; }
    wait_for form_active || fail "Form1 could not be activated after the box"
    xdotool key alt+F4
    local code=0
    wait "$program" || code=$?
    [ "$code" = 2 ] || fail "closing the window ended the run with $code, not 2"
}
keys_arrived() { [ "$(grep -c KeyPress "$work/holder.out")" -ge "$1" ]; }

# A launcher's start: the program's window (or its box) becomes active.
activated() {  # [VAR=VALUE...]
    holder_has_keyboard
    start_program "$@"
    form=""
    form_found() { form=$(window_of Form1); [ -n "$form" ]; }
    wait_for form_found || fail "no window Form1: $(cat "$work/program.out")"
    ours_active() {
        local a
        a=$(active)
        [ "$a" = "$form" ] || { box_up && [ "$a" = "$box" ]; }
    }
    wait_for ours_active || fail "the active window is $(active) ($(xdotool getactivewindow getwindowname 2>/dev/null)), not Form1 $form"
}

case "$CASE" in
NoStartupId)
    keyboard_stays
    answer_and_close
    ;;
EmptyStartupId)
    keyboard_stays DESKTOP_STARTUP_ID=
    ;;
StartupId)
    id="quillob-test-$$_TIME0"
    activated DESKTOP_STARTUP_ID="$id"
    ;;
ActivationToken)
    activated XDG_ACTIVATION_TOKEN=quillob-test-token
    ;;
ScreenReaderNames)
    # As when a screen reader runs: Qt's bridge joins the AT-SPI bus.
    start_program QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
    "$PYTHON" "$(dirname "$0")/atspi_names.py" Quillob 60 >"$work/names" ||
        fail "AT-SPI: $(cat "$work/names") $(cat "$work/program.out")"
    for want in "filler=Form1|frame=Form1|window=Form1" "label=Output File Path" \
                "text=Output File Path labelled-by=Output File Path" "list=File Contents" \
                "push button=Test"; do
        grep -qxE "$want" "$work/names" || fail "AT-SPI shows no '$want':
$(cat "$work/names")"
    done
    ;;
*)
    echo "unknown case $CASE" >&2
    exit 2
    ;;
esac
echo "PASS [$CASE]"
