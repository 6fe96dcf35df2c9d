#!/usr/bin/env bash
# One case of the Windows program's windows and boxes, run under Wine and
# read from outside by boxreader.exe, as a user would see them.
#
#   ui_case.sh CASE QUILLOB.EXE BOXREADER.EXE FILE_HOLDER.EXE UNATTENDED_PROBE.EXE SCREEN_PROBE.EXE \
#              EVENT_TEXT.EXE README.TXT
#
# README.TXT is the release's, whose commands some cases run as written.
# Each case gets its own X server (Xvfb -displayfd)
# and its own Wine desktop of the same size, so cases running side by side
# never see each other's windows. Wine keeps one display mode for all its
# desktops, so a case on a screen of another size runs alone. The Wine
# prefix and server are the caller's (scripts/check sets them up).
# Exit code 0 pass, 1 fail (what differed on standard error).
set -euo pipefail

CASE=$1
declare -A EXE=([Quillob.exe]=$2 [boxreader.exe]=$3 [file_holder.exe]=$4 [unattended_probe.exe]=$5
                [screen_probe.exe]=$6 [event_text.exe]=$7)
README=$8
WINE=${WINE:-wine}
export WINEDEBUG=-all
KEY='HKCU\Software\{4056D9DB-B121-4468-9493-85BC6330B4A7}'
SOURCE_KEY='HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\Quillob'

WORK=$(mktemp -d "${TMPDIR:-/tmp}/quillob-ui.XXXXXX")
XPID=""
HOLDER=""
REGISTERED=""
cleanup() {
    [ -n "$HOLDER" ] && : >"$WORK/let-go" && wait "$HOLDER" 2>/dev/null || true
    [ -n "$REGISTERED" ] && "$WINE" reg delete "$SOURCE_KEY" /f >/dev/null 2>&1 || true
    [ -n "$XPID" ] && kill "$XPID" 2>/dev/null && wait "$XPID" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT

winpath() { printf 'Z:%s' "${1//\//\\}"; }

# Runs the given lines as a batch file in FOLDER with cmd, as a user's
# command prompt would; its standard output in $WORK/out.
batch() {  # FOLDER LINE...
    local dir=$1
    shift
    printf '@echo off\r\n' >"$WORK/run.cmd"
    printf '%s\r\n' "$@" >>"$WORK/run.cmd"
    (cd "$dir" && timeout 120 "$WINE" cmd /c "$(winpath "$WORK/run.cmd")") >"$WORK/out" 2>/dev/null </dev/null || true
}

# The line of README.txt that begins (after blanks) with TEXT, as written.
readme_line() {  # TEXT
    tr -d '\r' <"$README" | sed -n "s/^ *\($1\)/\1/p" | head -n1
}

fail() {
    echo "FAIL [$CASE]: $*" >&2
    echo "--- boxreader said:" >&2
    cat "$WORK/out" >&2 2>/dev/null || true
    exit 1
}
# A step that fails on its own (a line the reader never printed) says so too.
set -E
trap 'fail "this step failed: $BASH_COMMAND"' ERR

# The value of KEY=... in the reader's output ($2: which occurrence, 1 first).
said() { tr -d '\r' <"$WORK/out" | grep "^$1=" | sed -n "${2:-1}p" | cut -d= -f2-; }
expect() {  # NAME VALUE [OCCURRENCE]
    local got
    got=$(said "$1" "${3:-1}")
    [ "$got" = "$2" ] || fail "$1: expected '$2', got '$got'"
}

# An X server of WIDTHxHEIGHT; DISPLAY set to it.
start_display() {
    Xvfb -displayfd 3 -screen 0 "$1x24" -nolisten tcp 3>"$WORK/display" >/dev/null 2>&1 &
    XPID=$!
    for _ in $(seq 200); do
        [ -s "$WORK/display" ] && break
        kill -0 "$XPID" 2>/dev/null || fail "Xvfb did not start"
        sleep 0.05
    done
    [ -s "$WORK/display" ] || fail "Xvfb gave no display"
    export DISPLAY=":$(head -n1 "$WORK/display")"
    SCREEN=$1
}

# Another program holds FILE open for writing until let_go: reading it
# fails with a sharing violation.
hold() {  # FILE
    mkfifo "$WORK/holder-out"
    "$WINE" "${EXE[file_holder.exe]}" write "$(winpath "$1")" "$(winpath "$WORK/let-go")" \
        >"$WORK/holder-out" </dev/null 2>/dev/null &
    HOLDER=$!
    read -r held <"$WORK/holder-out" || true
    [ "${held%$'\r'}" = "held" ] || fail "the file holder could not hold $1"
}
let_go() {
    : >"$WORK/let-go"
    wait "$HOLDER" 2>/dev/null || true
    HOLDER=""
    rm -f "$WORK/let-go" "$WORK/holder-out"
}

# The program beside a settings file that another program holds open for
# writing.
prepare_held() {  # EXE-NAME [NAME-OF-THE-COPY]
    cp "${EXE[$1]}" "$WORK/${2:-$1}"
    printf '[FileLocation]\r\nFilePath=%s\r\n' "$(winpath "$WORK/in.txt")" >"$WORK/Quillob.ini"
    hold "$WORK/Quillob.ini"
}

# boxreader.exe on a desktop of the screen's size; its output in $WORK/out.
reader() {
    "$WINE" explorer "/desktop=${WORK##*/},$SCREEN" "$(winpath "${EXE[boxreader.exe]}")" --timeout 60 "$@" \
        >"$WORK/out" 2>&1 </dev/null || true
}

# The application error box's text for the held settings file.
held_text() {  # [SETTINGS-FILE]
    reader --oserror 32
    local os
    os=$(said oserror)
    local text="Cannot open file \"$(winpath "${1:-$WORK/Quillob.ini}")\". $os"
    case "${text: -1}" in [.\ \"\!\#\$%\&\'\(\)\*+,-]) ;; *) text="$text." ;; esac
    printf '%s' "$text"
}

# The strings the program wrote to the event log, one per line, as Wine
# traces them (WINEDEBUG=-all,err+eventlog), unescaped; a CR before a line
# break dropped.
events() {
    grep -a 'err:eventlog:ReportEventW L"' "$1" | sed -e 's/^.*ReportEventW L"//' -e 's/"$//' \
        -e 's/\\\\/\x01/g' -e 's/\\r\\n/\n/g' -e 's/\\"/"/g' -e 's/\\r$//' -e 's/\x01/\\/g'
}

# Outer size = client area + what the frame adds: the layout's 524 by 355.
expect_outer_size() {
    local client border
    client=$(said form.client "${1:-1}") border=$(said form.border "${1:-1}")
    local w=$((${client%,*} + ${border%,*})) h=$((${client#*,} + ${border#*,}))
    [ "$w,$h" = "524,355" ] || fail "client $client plus frame $border is not 524,355"
}

# Every text on screen in the system's code page, read back as UTF-16 and
# compared with the real names: the box's caption (the title) and text,
# the task bar's title while the settings file is held, then the edit box
# mid-job; the job itself writes the output under the input's name.
screen_text() {  # PROGRAM FOLDER INPUT TITLE SETTINGS-ENCODER
    local exe=$1 dir="$WORK/$2" input=$3 title=$4 encode=$5 want
    start_display 1024x768
    mkdir "$dir"
    printf 'abc;def\r\n' >"$dir/$input"
    printf '[FileLocation]\r\nFilePath=%s\r\n[FileLimits]\r\nMaxFileSize=100\r\n' \
        "$(winpath "$dir/$input")" | $encode >"$dir/Quillob.ini"

    cp "${EXE[Quillob.exe]}" "$dir/$exe"
    hold "$dir/Quillob.ini"
    want=$(held_text "$dir/Quillob.ini")
    reader --start 1 "\"$(winpath "$dir/$exe")\"" --box --ok --form --close --exit
    expect box.caption "$title"
    expect box.text "$want"
    expect app.title "$title"
    expect exit 2
    let_go

    cp "${EXE[screen_probe.exe]}" "$dir/$exe"
    reader --start 1 "\"$(winpath "$dir/$exe")\" $(winpath "$WORK/shown")" --edit \
        --touch "$(winpath "$WORK/shown")" --exit
    expect form.edit "$(winpath "$dir/$input")"
    expect exit 0
    [ "$(cat "$dir/Mod$input" 2>/dev/null)" = $'abc def\r' ] || fail "no output Mod$input: $(ls "$dir")"
}
cp1251() { iconv -f UTF-8 -t CP1251; }
utf16() { printf '\xFF\xFE'; iconv -f UTF-8 -t UTF-16LE; }

case "$CASE" in
HeldSettingsFile)
    # The error box: the message, the title as caption, the stop icon, owned
    # by Form1. After OK the window stays; closing it ends the run with 2.
    # The failure's line goes to standard error and the event log as well.
    start_display 1024x768
    prepare_held Quillob.exe
    want=$(held_text)
    line="Cannot open file \"$(winpath "$WORK/Quillob.ini")\". $(said oserror | sed 's/[. ]*$//')"
    WINEDEBUG=-all,err+eventlog reader --stderr "$(winpath "$WORK/err")" \
        --start 1 "\"$(winpath "$WORK/Quillob.exe")\"" --box --ok --form --close --exit
    [ "$(tr -d '\r' <"$WORK/err")" = "$line" ] || fail "standard error: '$(cat "$WORK/err")', not '$line'"
    [ "$(events "$WORK/out")" = "$line" ] || fail "event log: '$(events "$WORK/out")', not '$line'"
    expect box.caption Quillob
    expect box.text "$want"
    expect box.icon yes
    expect box.owner Form1
    expect form.state normal
    expect app.title Quillob
    expect exit 2
    ;;
TitleFromExeName)
    # TOOL.V2.EXE: "Tool" on the box and on the application's window (the
    # task bar button); the title bar still reads Form1.
    start_display 1024x768
    prepare_held Quillob.exe TOOL.V2.EXE
    reader --start 1 "\"$(winpath "$WORK/TOOL.V2.EXE")\"" --box --ok --form --close --exit
    expect box.caption Tool
    expect box.owner Form1
    expect app.title Tool
    expect exit 2
    ;;
PlacementOnKnownScreen)
    # Centred on a 1024x768 desktop: ((1024-524)/2, (768-355)/2).
    start_display 1024x768
    prepare_held Quillob.exe
    reader --start 1 "\"$(winpath "$WORK/Quillob.exe")\"" --box --ok --form --close --exit
    expect form.frame 250,206,524,355
    expect_outer_size
    expect exit 2
    ;;
PlacementOnSmallScreen)
    # A desktop smaller than the window: the top-left corner at 0, 0.
    start_display 480x320
    prepare_held Quillob.exe
    reader --start 1 "\"$(winpath "$WORK/Quillob.exe")\"" --box --ok --form --close --exit
    [[ $(said form.frame) == 0,0,* ]] || fail "form.frame $(said form.frame) is not at 0,0"
    expect exit 2
    ;;
ShowMaximized)
    # Show command 3: maximised; the first tick still comes (the box).
    start_display 1024x768
    prepare_held Quillob.exe
    reader --start 3 "\"$(winpath "$WORK/Quillob.exe")\"" --box --form --ok --close --exit
    expect box.caption Quillob
    expect form.state maximized
    expect exit 2
    ;;
ShowMinimized)
    # Show command 7: the window is not shown, the application waits on its
    # task bar button, and the first tick still comes.
    start_display 1024x768
    prepare_held Quillob.exe
    reader --start 7 "\"$(winpath "$WORK/Quillob.exe")\"" --box --form --ok --close --exit
    expect box.caption Quillob
    expect form.state hidden
    expect app.state minimized
    expect exit 2
    ;;
RunError217)
    # A start-up step fails (a REG_DWORD where a string belongs): the
    # run-time error box, caption "Error", no icon, no owner; exit 217.
    start_display 1024x768
    cp "${EXE[Quillob.exe]}" "$WORK/"
    "$WINE" reg add "$KEY\\StringsOps" /v StringDelimiter /t REG_DWORD /d 1 /f >/dev/null 2>&1
    WINEDEBUG=-all,err+eventlog reader --start 1 "\"$(winpath "$WORK/Quillob.exe")\"" --box --ok --exit
    "$WINE" reg delete "$KEY\\StringsOps" /f >/dev/null 2>&1
    expect box.caption Error
    # The box that ends the run is in the event log too, for whoever missed
    # it, with the value that stopped the start.
    [ "$(events "$WORK/out")" = "Error
$(said box.text)
Invalid data type for 'StringDelimiter': the value StringDelimiter in ${KEY/HKCU/HKEY_CURRENT_USER}\\StringsOps has the type REG_DWORD" ] \
        || fail "event log: '$(events "$WORK/out")'"
    [[ $(said box.text) =~ ^Runtime\ error\ 217\ at\ [0-9A-F]{8}$ ]] || fail "box.text $(said box.text)"
    expect box.icon no
    expect box.owner "(none)"
    expect exit 217
    ;;
UnattendedStation)
    # Window station not visible: the box goes to standard error and the
    # idle window ends the run at once with 2. No reader: a box would hang
    # the run until the time limit.
    start_display 1024x768
    prepare_held unattended_probe.exe
    WINEDEBUG=-all,err+eventlog timeout 120 "$WINE" "$WORK/unattended_probe.exe" 0 >/dev/null 2>"$WORK/err" </dev/null && code=0 || code=$?
    [ "$code" = 2 ] || fail "exit code $code, not 2"
    want="unattended_probe
$(held_text)"
    got=$(grep -av '^[0-9a-f]*:[a-z]*:' "$WORK/err" | tr -d '\r')
    [ "$got" = "$want" ] || fail "standard error was '$got', not '$want'"
    # The box written instead of shown is in the event log as well.
    [ "$(events "$WORK/err")" = "$want" ] || fail "event log: '$(events "$WORK/err")'"
    ;;
ScreenReaderNames)
    # What MSAA reads, as a screen reader does: the edit box named by
    # Label1, the static text just before it in z-order; the list box by
    # the name it carries; the button by its text; the window by its
    # caption. The Tab chain keeps its order (list, edit, button).
    start_display 1024x768
    prepare_held Quillob.exe
    reader --start 1 "\"$(winpath "$WORK/Quillob.exe")\"" --box --names --ok --close --exit
    expect names.window Form1
    expect names.Edit "Output File Path"
    expect names.ListBox "File Contents"
    expect names.Button Test
    expect names.Static "Output File Path"
    expect names.order ListBox,Static,Edit,Button
    expect exit 2
    ;;
ActivatedFromTheTaskBar)
    # After another window was active, the application window is activated
    # (the task bar button, Alt+Tab): it hands activation to Form1 and the
    # focus to the list box, so Alt+F4 closes Form1 (exit 2 after the box).
    start_display 1024x768
    prepare_held Quillob.exe
    reader --start 1 "\"$(winpath "$WORK/Quillob.exe")\"" --box --ok --activate --altf4 --exit
    expect activate.window Form1
    expect activate.focus ListBox
    expect exit 2
    ;;
JobFailureInTheEventLog)
    # The job's failure line goes to standard error and, the same, to the
    # Application event log; the exit code stays 2.
    start_display 1024x768
    cp "${EXE[Quillob.exe]}" "$WORK/"
    printf '[FileLocation]\r\nFilePath=%s\r\n' "$(winpath "$WORK/none.txt")" >"$WORK/Quillob.ini"
    (cd "$WORK" && WINEDEBUG=-all,err+eventlog timeout 120 "$WINE" Quillob.exe >/dev/null 2>"$WORK/err" </dev/null) \
        && code=0 || code=$?
    [ "$code" = 2 ] || fail "exit code $code, not 2"
    line=$(grep -av '^[0-9a-f]*:[a-z]*:' "$WORK/err" | tr -d '\r')
    [[ $line == "Cannot open file \"$(winpath "$WORK/none.txt")\". "* ]] || fail "standard error: '$line'"
    [ "$(events "$WORK/err")" = "$line" ] || fail "event log: '$(events "$WORK/err")', not '$line'"
    ;;
AnswersDuringALongLoad)
    # A load of gigabytes (a hole after a few lines: read, but no disk) with
    # Windows' "not responding" probe every 100 ms: every probe is answered,
    # the end of the session is refused until the job is done, and a close
    # sent meanwhile waits, so the job ends as usual with 0 and its output.
    start_display 1024x768
    cp "${EXE[Quillob.exe]}" "$WORK/"
    printf 'one; two\r\n(three)\r\n' >"$WORK/big.txt"
    truncate -s 8G "$WORK/big.txt"
    printf '[FileLocation]\r\nFilePath=%s\r\n' "$(winpath "$WORK/big.txt")" >"$WORK/Quillob.ini"
    reader --start 1 "\"$(winpath "$WORK/Quillob.exe")\"" --ping --exit
    rm -f "$WORK/big.txt"
    expect exit 0
    expect ping.unanswered 0
    expect endsession 0
    [ "$(said ping.injob)" -ge 5 ] || fail "only $(said ping.injob) probes while the job ran"
    printf 'onetwo\r\nthree\r\n' | cmp -s - "$WORK/Modbig.txt" || fail "output: $(od -c "$WORK/Modbig.txt" | head)"
    ;;
VisibleStation)
    # The same program where the station is visible: a real box.
    start_display 1024x768
    prepare_held unattended_probe.exe
    reader --start 1 "\"$(winpath "$WORK/unattended_probe.exe")\" 1" --box --ok --close --exit
    expect box.caption unattended_probe
    expect exit 2
    ;;
ScreenTextInCodePage1251)
    # A Russian system: the settings file in its ANSI code page; the title
    # lowered by the system's letters.
    [ "$(locale charmap 2>/dev/null)" = UTF-8 ] || fail "needs LC_ALL=ru_RU.UTF-8 (scripts/lib.sh makes it)"
    screen_text ОЧИСТКА.EXE Данные Отчёт.txt Очистка cp1251
    ;;
ScreenTextInCodePage932)
    # A Japanese system: double-byte names, one with a second byte 5C (表),
    # and a settings file in UTF-16.
    [ "$(locale charmap 2>/dev/null)" = UTF-8 ] || fail "needs LC_ALL=ja_JP.UTF-8 (scripts/lib.sh makes it)"
    screen_text 整理.exe 表データ 報告.txt 整理 utf16
    ;;
EventSourceRegisteredByTheReadme)
    # README.txt's command, run once in the program's folder, makes the
    # program the message file of its event source. Found as Event Viewer
    # finds it, event 1's text is then the event's string alone, a box's two
    # lines too. README.txt's other command takes the registration away.
    cp "${EXE[Quillob.exe]}" "$WORK/"
    add=$(readme_line 'reg add HKLM.*')
    del=$(readme_line 'reg delete HKLM.*')
    [ -n "$add" ] && [ -n "$del" ] || fail "README.txt has no reg add and reg delete for the source"
    REGISTERED=1
    batch "$WORK" "$add"
    "$WINE" "${EXE[event_text.exe]}" Quillob 1 'Cannot open file "C:\in.txt". Access is denied' \
        >"$WORK/out" 2>&1 || fail "no text for event 1"
    expect module "$(winpath "$WORK/Quillob.exe")"
    expect text 'Cannot open file "C:\in.txt". Access is denied'
    "$WINE" "${EXE[event_text.exe]}" Quillob 1 $'Error\r\nRuntime error 217 at 0045A2B0' \
        >"$WORK/out" 2>&1 || fail "no text for event 1"
    expect text 'Error\r\nRuntime error 217 at 0045A2B0'
    batch "$WORK" "$del"
    ! "$WINE" "${EXE[event_text.exe]}" Quillob 1 x >"$WORK/out" 2>&1 || fail "still registered"
    REGISTERED=""
    ;;
StandardErrorAsTheReadmeSays)
    # README.txt's redirection, in the program's folder: cmd waits for the
    # program, standard error lands in err.txt and the exit code comes back.
    # Started in C:\windows\system32, as a task without "Start in" is, a
    # relative FilePath is looked for there.
    start_display 1024x768
    cp "${EXE[Quillob.exe]}" "$WORK/"
    printf '[FileLocation]\r\nFilePath=none.txt\r\n' >"$WORK/Quillob.ini"
    advice=$(tr -d '\r' <"$README" | grep -o 'cmd /c "Quillob.exe 2> err.txt"' | head -n1)
    [ -n "$advice" ] || fail "README.txt gives no cmd /c redirection"
    batch "$WORK" "$advice" 'echo exit=%ERRORLEVEL%'
    expect exit 2
    line=$(tr -d '\r' <"$WORK/err.txt" 2>/dev/null || true)
    [[ $line == "Cannot open file \"$(winpath "$WORK")\\none.txt\". "* ]] || fail "err.txt: '$line'"
    batch "$WORK" 'cd /d C:\windows\system32' \
        "\"$(winpath "$WORK/Quillob.exe")\" 2> \"$(winpath "$WORK/err2.txt")\"" 'echo exit=%ERRORLEVEL%'
    expect exit 2
    line=$(tr -d '\r' <"$WORK/err2.txt" 2>/dev/null || true)
    shopt -s nocasematch
    [[ $line == 'Cannot open file "C:\windows\system32\none.txt". '* ]] || fail "err2.txt: '$line'"
    ;;
*)
    echo "unknown case $CASE" >&2
    exit 2
    ;;
esac
echo "PASS [$CASE]"
