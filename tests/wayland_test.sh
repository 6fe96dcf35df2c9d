#!/usr/bin/env bash
# The window under a real Wayland compositor: weston's headless backend,
# without Xwayland, DISPLAY unset, so Qt's Wayland plugin is the only way
# to a window.
#
#   wayland_test.sh CASE PATH/TO/Quillob [PATH/TO/window_tests]
#
# Cases (one ctest entry each):
#   ShownScale1, ShownScale2  20 runs in a row on an output of that scale:
#                       each attaches and commits a buffer after the first
#                       configure it acknowledged, before its surface goes
#                       (read from the client's WAYLAND_DEBUG log), and
#                       does the job (exit 0, the output's bytes). The
#                       window's geometry is the layout's outer size,
#                       524 x 355, and its buffer that times the scale.
#   ClientArea          window_tests' compositor row: the outer size with
#                       Qt's own frame inside it, the client area what the
#                       frame leaves.
#   NoPlugin            the Wayland plugin cannot be found (the program's
#                       qt.conf names a plugin folder without it): the job
#                       is done, and standard error is the one line that
#                       says why no window shows and names qt6-wayland.
# Exit code 0 pass, 1 fail (what differed on standard error), 77 skip (a
# tool or the plugin missing).
set -u
CASE=$1
EXE=$2
WINDOW_TESTS=${3:-}
command -v weston >/dev/null || { echo "SKIP: weston is not installed"; exit 77; }
QT_PLUGINS=$(qtpaths6 --query QT_INSTALL_PLUGINS 2>/dev/null || echo /usr/lib/"$(gcc -print-multiarch 2>/dev/null)"/qt6/plugins)
[ -e "$QT_PLUGINS/platforms/libqwayland-generic.so" ] ||
    { echo "SKIP: Qt's Wayland plugin (qt6-wayland) is not installed"; exit 77; }

# shellcheck source=window_scratch.sh
source "$(dirname "$0")/window_scratch.sh" wayland

# A compositor of our own: its runtime folder and socket are the test's.
start_weston() {
    export XDG_RUNTIME_DIR=$work/run WAYLAND_DISPLAY=quillob-wl
    mkdir -m 0700 "$XDG_RUNTIME_DIR"
    unset DISPLAY QT_QPA_PLATFORM XDG_SESSION_TYPE
    weston --backend=headless-backend.so --socket="$WAYLAND_DISPLAY" --no-config --idle-time=0 \
        --width=1024 --height=768 --scale="$1" >"$work/weston.log" 2>&1 &
    pids+=($!)
    local end=$((SECONDS + 30))
    until [ -S "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" ]; do
        [ "$SECONDS" -lt "$end" ] && kill -0 "${pids[-1]}" 2>/dev/null ||
            { cat "$work/weston.log"; fail "weston did not come up"; }
        sleep 0.1
    done
}

# The program's folder: the program, settings naming in.txt, the input.
cp "$EXE" "$work/Quillob"
printf '[FileLocation]\nFilePath=%s/in.txt\n' "$work" >"$work/Quillob.ini"
printf 'a;b\n' >"$work/in.txt"
mkdir -p "$work/home"

# run_once LOG: one run in the program's folder, its standard error in LOG;
# fails unless it ends with 0 having written the output.
run_once() {
    rm -f "$work/Modin.txt"
    (cd "$work" && HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" ./Quillob) 2>"$1"
    local code=$?
    [ "$code" -eq 0 ] || { cat "$1"; fail "exit code $code"; }
    [ "$(od -An -c "$work/Modin.txt" 2>/dev/null | tr -s ' ')" = " a b \r \n" ] ||
        fail "the output is not 'a b' CR LF: $(od -An -c "$work/Modin.txt" 2>&1)"
}

# shown LOG SCALE: the client's protocol log shows a buffer attached and
# committed to the toplevel's surface after its first acknowledged
# configure and before the toplevel went, the window geometry 524 x 355
# and the buffer SCALE times that. Prints what it found.
shown() {
    awk -v scale="$2" '
        /-> xdg_wm_base@[0-9]+\.get_xdg_surface\(/ && !surface {
            match($0, /wl_surface@[0-9]+/); surface = substr($0, RSTART, RLENGTH) }
        /-> wl_shm_pool@[0-9]+\.create_buffer\(new id wl_buffer@/ {
            split($0, a, /wl_buffer@|\)/); split(a[2], f, /, */); size[f[1]] = f[3] "x" f[4] }
        /-> xdg_surface@[0-9]+\.set_window_geometry\(/ {
            split($0, a, /\(|\)/); split(a[2], g, /, */); geometry = g[3] "x" g[4] }
        / xdg_surface@[0-9]+\.configure\(/ && $2 !~ /->/ && !configured { configured = 1 }
        /-> xdg_surface@[0-9]+\.ack_configure\(/ && configured == 1 { configured = 2 }
        surface && index($0, "-> " surface ".attach(wl_buffer@") && configured == 2 && !shown {
            split($0, a, /wl_buffer@|,/); attached = a[2] }
        surface && index($0, "-> " surface ".commit()") && attached != "" && !shown {
            shown = 1; buffer = size[attached]; seen = geometry }
        /-> xdg_toplevel@[0-9]+\.destroy\(\)/ { gone = 1; exit }
        END {
            want = (524 * scale) "x" (355 * scale)
            printf "configured %s, buffer %s committed %s, geometry %s, gone %s\n",
                configured == 2 ? "and acknowledged" : "no", buffer, shown ? "before it went" : "never", seen, gone ? "yes" : "no"
            exit !(shown && gone && seen == "524x355" && buffer == want)
        }' "$1"
}

case $CASE in
ShownScale1 | ShownScale2)
    scale=${CASE#ShownScale}
    start_weston "$scale"
    for run in $(seq 1 20); do
        log=$work/run$run.log
        WAYLAND_DEBUG=client run_once "$log"
        found=$(shown "$log" "$scale") || fail "run $run: $found"
        grep -q '\.set_app_id("Quillob")' "$log" || fail "run $run: the app_id is not Quillob"
        # Nothing of the program's own on standard error.
        others=$(grep -v '^\[ *[0-9.]*\] ' "$log" | grep -v '^ *$')
        [ -z "$others" ] || fail "run $run said: $others"
    done
    echo "20 runs at scale $scale: each $found, the job done"
    ;;
ClientArea)
    [ -x "$WINDOW_TESTS" ] || fail "no window_tests given"
    start_weston 1
    QUILLOB_TEST_PLATFORM=wayland "$WINDOW_TESTS" --gtest_filter='WindowTest.LayoutRuleUnderACompositor' \
        2>&1 | tee "$work/gtest.log"
    [ "${PIPESTATUS[0]}" -eq 0 ] || fail "window_tests failed"
    grep -q '^\[       OK \] WindowTest.LayoutRuleUnderACompositor' "$work/gtest.log" ||
        fail "the row did not run, or skipped, under the compositor"
    ;;
NoPlugin)
    start_weston 1
    mkdir -p "$work/plugins/platforms"
    for p in "$QT_PLUGINS"/*; do
        case ${p##*/} in platforms | wayland-*) ;; *) ln -s "$p" "$work/plugins/" ;; esac
    done
    for p in "$QT_PLUGINS"/platforms/*; do
        case ${p##*/} in *wayland*) ;; *) ln -s "$p" "$work/plugins/platforms/" ;; esac
    done
    printf '[Paths]\nPlugins=%s/plugins\n' "$work" >"$work/qt.conf"
    run_once "$work/err.log"
    want='No window can be shown: wayland: Could not find the Qt platform plugin "wayland" (install the package qt6-wayland)'
    [ "$(cat "$work/err.log")" = "$want" ] || fail "standard error is not the one line: $(cat "$work/err.log")"
    echo "the job done; standard error: $want"
    ;;
*) fail "no such case" ;;
esac
