# Shared by the project's scripts: install missing Debian packages, build.
# shellcheck shell=bash

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# What the native program needs to build: all that scripts/demo installs.
NATIVE_PACKAGES=(cmake make g++ qt6-base-dev libsqlite3-dev)
# The rest, for scripts/check: the tests and benchmarks, the Windows build
# under Wine, the fuzz targets, and the Linux packages with their proof on
# a clean Debian (dpkg-shlibdeps, file, lintian, man, debootstrap), the
# release checks (hardening-check from devscripts, mandoc's lint),
# `stress` for scripts/window-stress, and the window's activation and names
# read through a session bus, AT-SPI and typed keys (dbus, at-spi2-core,
# python3-pyatspi, xdotool), and the window under a Wayland compositor
# (weston headless, Qt's Wayland plugin) with the desktop entry's checker.
CHECK_PACKAGES=(pkg-config sqlite3
          libgtest-dev libgmock-dev googletest libbenchmark-dev
          xvfb xauth x11-apps x11-utils openbox imagemagick fonts-dejavu-core time python3
          dbus at-spi2-core python3-pyatspi xdotool
          weston qt6-wayland desktop-file-utils
          g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64
          clang libclang-rt-14-dev locales e2fsprogs strace stress
          dpkg-dev file lintian man-db debootstrap devscripts mandoc wixl msitools faketime)

# What scripts/release needs beyond the native build: the Debian package's
# tools, mingw-w64 (and GoogleTest's sources, which the Windows tree's
# configuration wants), python3 for the zip. All are in the lists above.
RELEASE_PACKAGES=(dpkg-dev file python3 g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wixl msitools faketime
          googletest)

# The locales the Windows tests run Wine under: code pages 1251 and 932.
LOCALES=(ru_RU.UTF-8 ja_JP.UTF-8)

# Everything scripts/check needs.
ensure_packages() {
    install_missing "${NATIVE_PACKAGES[@]}" "${CHECK_PACKAGES[@]}"
    ensure_locales
}

# What scripts/release needs.
ensure_release_packages() {
    install_missing "${NATIVE_PACKAGES[@]}" "${RELEASE_PACKAGES[@]}"
}

# Only what building and running the native program needs.
ensure_native_packages() {
    install_missing "${NATIVE_PACKAGES[@]}"
}

install_missing() {
    local missing=() p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' \
            || missing+=("$p")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "Installing: ${missing[*]}"
        local sudo=()
        [ "$(id -u)" -eq 0 ] || sudo=(sudo)
        "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
        "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
            "${missing[@]}" >/dev/null
    fi
}

# Generates the LOCALES that `locale -a` does not list yet (a second run
# does nothing). Wine takes its code page from the locale, and without the
# locale on the Linux side it cannot name files outside ASCII.
ensure_locales() {
    local l have sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    have=$(locale -a 2>/dev/null | tr '[:upper:]' '[:lower:]' | sed 's/utf-8/utf8/')
    for l in "${LOCALES[@]}"; do
        local want
        want=$(printf '%s' "$l" | tr '[:upper:]' '[:lower:]' | sed 's/utf-8/utf8/')
        grep -qx "$want" <<<"$have" && continue
        echo "Generating the locale $l"
        "${sudo[@]}" localedef -i "${l%%.*}" -c -f "${l#*.}" "$l"
    done
}

# scripts/check sets WARNINGS_AS_ERRORS=ON: every build tree it configures
# then fails on any warning (-Wall -Wextra -Wpedantic, CMakeLists.txt), a
# tree configured earlier included. Nothing here turns it off again, so
# other scripts on the same trees cause no rebuild.
WARNINGS_AS_ERRORS=${WARNINGS_AS_ERRORS:-OFF}

# The cmake option for WARNINGS_AS_ERRORS: one that turns it on, or none.
warning_options() {
    [ "$WARNINGS_AS_ERRORS" != ON ] || echo "-DCMAKE_COMPILE_WARNING_AS_ERROR:BOOL=ON"
}

# configure_tree DIR OPTION...: a new tree is configured with the options;
# an existing one keeps its own (running cmake again costs seconds) and
# only takes warnings as errors when asked for and not yet set.
configure_tree() {
    local dir=$1
    shift
    if [ ! -f "$dir/CMakeCache.txt" ]; then
        # shellcheck disable=SC2046  # none or one word
        cmake -S "$ROOT" -B "$dir" $(warning_options) "$@" >/dev/null
    elif [ "$WARNINGS_AS_ERRORS" = ON ] &&
        ! grep -q '^CMAKE_COMPILE_WARNING_AS_ERROR:[A-Z]*=ON$' "$dir/CMakeCache.txt"; then
        cmake -S "$ROOT" -B "$dir" "$(warning_options)" >/dev/null
    fi
}

# The native tree, build/. configure (and build) with the tests and the
# benchmarks; `configure OFF` without them, for a first tree that only
# the program needs (scripts/demo): a tree made that way takes them again
# when configure is next asked for them, and no option of a tree that has
# them is taken away.
configure() {
    local with=${1:-ON}
    configure_tree "$ROOT/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DQUILLOB_TESTS="$with" -DQUILLOB_BENCH="$with"
    if [ "$with" = ON ] && grep -q '^QUILLOB_TESTS:BOOL=OFF$' "$ROOT/build/CMakeCache.txt"; then
        cmake -S "$ROOT" -B "$ROOT/build" -DQUILLOB_TESTS=ON -DQUILLOB_BENCH=ON >/dev/null
    fi
}

build() {
    configure
    cmake --build "$ROOT/build" -j"$(nproc)" "$@"
}

# The program alone (and reg), in build/.
build_native() {
    configure OFF
    cmake --build "$ROOT/build" -j"$(nproc)" --target Quillob reg
}

# The Windows build with mingw-w64 into build-win/: the portable layers,
# the win32 backend and the Windows tests (run under Wine, see start_wine).
# Its ctest also runs the job table on Quillob.exe, a row per entry, with
# the Linux build's job_tests (build it first).
build_windows() {
    configure_windows
    cmake --build "$ROOT/build-win" -j"$(nproc)"
}

# The Windows tree alone (scripts/release builds only Quillob.exe in it).
configure_windows() {
    # shellcheck disable=SC2046  # none or one word
    cmake -S "$ROOT" -B "$ROOT/build-win" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" \
        -DQUILLOB_CORE_ONLY=OFF -DQUILLOB_JOB_TESTS="$ROOT/build/tests/job_tests" \
        $(warning_options) >/dev/null
}

# Wine for the Windows tests. One prefix under /tmp per worktree, made once
# and reused while `wine --version` stays the same (making one takes about
# 15 s). Wine's crash dialog is off. Its graphics drivers are X11, else
# null: with DISPLAY unset here, the default desktop runs on the null driver
# (most tests need no display), while the tests that read windows and boxes
# (tests/wine) start an Xvfb each and a Wine desktop of their own on it,
# with the X11 driver. The server is started and the
# prefix booted before the tests, with their output going nowhere, so that
# Wine's own background processes never hold a test's pipes open; it is
# stopped on exit.
start_wine() {
    local version
    version="$(WINEDEBUG=-all wine --version) x11,null"
    export WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree,mshtml="
    export WINEPREFIX
    WINEPREFIX="/tmp/quillob-wine-$(id -u)-$(printf '%s' "$ROOT" | cksum | cut -d' ' -f1)"
    unset DISPLAY WAYLAND_DISPLAY
    if [ "$(cat "$WINEPREFIX/.quillob-key" 2>/dev/null)" != "$version" ]; then
        wineserver -k 2>/dev/null || true
        rm -rf "$WINEPREFIX"
        wineboot -i >/dev/null 2>&1
        wineserver -w
        # Always /f: without it Wine's reg asks, and loops on the prompt.
        wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
            >/dev/null 2>&1
        wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d x11,null /f >/dev/null 2>&1
        wineserver -w
        printf '%s' "$version" >"$WINEPREFIX/.quillob-key"
    fi
    # A server of this prefix may be running already (an earlier run that
    # was not stopped): it answers as well as a new one.
    wineserver -p 2>/dev/null || true
    wineboot </dev/null >/dev/null 2>&1
}

# The release as a first-time user meets it: scripts/release's zip (its
# Quillob.exe linked anew in build-win) unpacked into a folder whose name
# has blanks, its program run once under Wine as shipped, with nothing
# copied in (the sample settings name the sample input beside them). It
# must write the output and end with 0; its README.txt must have CR LF
# line ends, no @NAME@ that CMake left, and say where a failure's reason
# is. Its Quillob.exe keeps ASLR, high-entropy ASLR and DEP (objdump -p),
# has the time stamp of SOURCE_DATE_EPOCH, needs no DLL of the compiler's
# (the run-times and libssp are linked in), and the build's copy, not yet
# stripped, has the stack protector's guard.
check_windows_release() {
    "$ROOT/scripts/release" windows >/dev/null
    local work dir code=0 zip
    zip=$(echo "${QUILLOB_DIST:-$ROOT/dist}"/Quillob-*-win64.zip)
    work=$(mktemp -d /tmp/quillob-release.XXXXXX)
    mkdir "$work/My Programs"
    (cd "$work/My Programs" && cmake -E tar xf "$zip")
    dir=$(echo "$work/My Programs"/Quillob-*-win64)
    local problem
    problem=$(windows_protections "$dir/Quillob.exe" "$ROOT/build-win/Quillob.exe")
    (cd "$dir" && timeout 120 wine Quillob.exe </dev/null >/dev/null 2>&1) || code=$?
    if [ -n "$problem" ]; then
        :
    elif [ "$code" != 0 ] || [ ! -s "$dir/Modnotes.txt" ]; then
        problem="Quillob.exe ended with $code; in its folder: $(ls "$dir" | tr '\n' ' ')"
    elif grep -qv $'\r$' "$dir/README.txt"; then
        problem="README.txt has lines without CR LF"
    elif grep -q '@[A-Z_]*@' "$dir/README.txt"; then
        problem="README.txt has a name CMake did not fill in: $(grep -o '@[A-Z_]*@' "$dir/README.txt" | head -n1)"
    elif ! head -n 15 "$dir/README.txt" | grep -q 'Event Viewer'; then
        problem="README.txt does not say early where a failure's reason is"
    fi
    rm -rf "$work"
    if [ -n "$problem" ]; then
        echo "The release zip $(basename "$zip"): $problem" >&2
        return 1
    fi
    echo "Release zip $(basename "$zip"): ASLR, high-entropy ASLR, DEP and the stack protector;" \
        "unpacked into a folder with blanks and run as shipped under Wine"
}

# make_msi FOLDER VERSION MSI: the installer of the Windows release's
# FOLDER (Quillob.exe, README.txt, Quillob.ini) by wixl, from
# packaging/windows/Quillob.wxs. Each version has its own ProductCode,
# made from the version alone; the UpgradeCode is the .wxs's. The same
# bytes from every build of one commit: wixl stamps the clock's time into
# the summary information and draws a new package code, so it runs at
# SOURCE_DATE_EPOCH (the last commit's time when unset) under faketime, and
# the package code is then set from the version and that time.
make_msi() {
    local epoch=${SOURCE_DATE_EPOCH:-$(git -C "$ROOT" log -1 --format=%ct)}
    local product package at
    product=$(python3 -c 'import sys, uuid
print(str(uuid.uuid5(uuid.NAMESPACE_URL, "quillob:product:" + sys.argv[1])).upper())' "$2")
    package=$(python3 -c 'import sys, uuid
print(str(uuid.uuid5(uuid.NAMESPACE_URL, "quillob:package:" + sys.argv[1] + ":" + sys.argv[2])).upper())' \
        "$2" "$epoch")
    at=$(TZ=UTC date -d "@$epoch" '+%Y-%m-%d %H:%M:%S')
    local out
    out=$(realpath -m "$3")
    # wixl takes the files' sources relative to the folder it runs in.
    (cd "$1" && TZ=UTC LC_ALL=C faketime -f "$at" wixl -a x64 -D "Version=$2" -D "ProductCode=$product" \
        -D SourceDir=. -o "$out" "$ROOT/packaging/windows/Quillob.wxs") &&
        TZ=UTC LC_ALL=C faketime -f "$at" msibuild "$out" -s "Quillob $2" Quillob "x64;1033" "{$package}" &&
        chmod 0644 "$out"
}

# The MSI as an administrator deploys it and a standard user then runs it,
# under Wine in a prefix of its own, as a user whose file modes hold (root
# ignores them: as root, the user quillob-msi, made when missing):
# msiexec /i /qn; the installed Quillob.exe started from System32 as a
# scheduled task starts it, with its folder unwritable: the first run
# makes %APPDATA%\Quillob\Quillob.ini and ends with 2 naming it, the next
# with FilePath filled in ends with 0 and the right output; an MSI of a
# higher version replaces it (one install left); msiexec /x /qn leaves no
# file, no key and no event source. Run after check_windows_release.
check_windows_msi() {
    local msi work as=() user prefix problem=""
    msi=$(echo "${QUILLOB_DIST:-$ROOT/dist}"/Quillob-*-win64.msi)
    [ -f "$msi" ] || { echo "No MSI in ${QUILLOB_DIST:-$ROOT/dist}: run scripts/release windows" >&2; return 1; }
    user=$(id -un)
    if [ "$(id -u)" -eq 0 ]; then
        user=quillob-msi
        id -u "$user" >/dev/null 2>&1 || useradd --create-home --shell /bin/sh "$user"
        as=(runuser -u "$user" --)
    fi
    work=$(mktemp -d /tmp/quillob-msi.XXXXXX)
    prefix=$work/prefix
    # The upgrade: the same folder under a version one higher.
    local folder version higher
    mkdir "$work/zip"
    (cd "$work/zip" && cmake -E tar xf "${msi%.msi}.zip")
    folder=$(echo "$work/zip"/Quillob-*-win64)
    version=$(basename "$msi" | sed -E 's/^Quillob-(.*)-win64\.msi$/\1/')
    higher=$(awk -F. '{ printf "%d.%d.%d", $1, $2, $3 + 1 }' <<<"$version")
    cp "$msi" "$work/old.msi"
    make_msi "$folder" "$higher" "$work/new.msi" || { rm -rf "$work"; return 1; }
    printf 'a;b(c)\r\n' >"$work/notes.txt"
    chown -R "$user" "$work"
    chmod 0755 "$work"

    # w COMMAND...: Wine of the prefix as the user, in the unix folder it is in.
    w() {
        "${as[@]}" env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work" WINEPREFIX="$prefix" WINEDEBUG=-all \
            WINEDLLOVERRIDES="mscoree,mshtml=" timeout 300 "$@" </dev/null
    }
    local reg="$prefix/system.reg" app="$prefix/drive_c/Program Files/Quillob" code out ini
    w wineboot -i >/dev/null 2>&1
    w wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
    w wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
    ini="$prefix/drive_c/users/$user/AppData/Roaming/Quillob/Quillob.ini"
    # (the server writes system.reg out when it is idle)
    installed() {
        w wineserver -w
        awk '/^\[/ { key = $0 } /^"DisplayName"="Quillob"$/ && key ~ /CurrentVersion\\\\Uninstall\\\\/ { n++ }
            END { print n + 0 }' "$reg"
    }
    event_source() {
        w wineserver -w
        grep -i -A3 -F '[System\\CurrentControlSet\\Services\\EventLog\\Application\\Quillob]' "$reg" |
            grep -F '"EventMessageFile"' || true
    }

    code=0; w wine msiexec /i 'Z:'"${work//\//\\}"'\old.msi' /qn >/dev/null 2>&1 || code=$?
    if [ "$code" != 0 ]; then
        problem="msiexec /i /qn ended with $code"
    elif [ ! -f "$app/Quillob.exe" ] || [ ! -f "$app/README.txt" ] || [ ! -f "$app/Quillob.sample.ini" ] ||
        [ -e "$app/Quillob.ini" ]; then
        problem="installed: $(ls "$app" 2>&1 | tr '\n' ' ')"
    elif ! event_source | grep -qF 'C:\\Program Files\\Quillob\\Quillob.exe'; then
        problem="no event source naming the installed program"
    fi
    if [ -z "$problem" ]; then
        # README.txt's own line keeps standard error in %TEMP%.
        local advice
        advice=$(tr -d '\r' <"$app/README.txt" | grep -o 'cmd /c ""C:.*Quillob-err.txt""' | head -n1)
        [ -n "$advice" ] || problem="README.txt gives no redirection into %TEMP%"
        printf '%s\r\nexit /b %%ERRORLEVEL%%\r\n' "$advice" >"$work/first.bat"
    fi
    if [ -z "$problem" ]; then
        chmod a-w "$app"
        code=0
        (cd "$prefix/drive_c/windows/system32" && w wine cmd /c 'Z:'"${work//\//\\}"'\first.bat' \
            >/dev/null 2>&1) || code=$?
        # %TEMP% is the profile's Temp under Wine, AppData\Local\Temp on Windows.
        out=$(find "$prefix/drive_c/users/$user" -name Quillob-err.txt -exec cat {} + | tr -d '\r')
        local want="FilePath in \"C:\\users\\$user\\AppData\\Roaming\\Quillob\\Quillob.ini\" is empty: name the file to clean in its [FileLocation] section, as in FilePath=C:\\path\\to\\notes.txt"
        if [ "$code" != 2 ] || [ ! -f "$ini" ] || ! grep -qF "$want" <<<"$out"; then
            problem="the first run ended with $code, $( [ -f "$ini" ] && echo "made" || echo "did not make") $ini, said: $out"
        fi
    fi
    if [ -z "$problem" ]; then
        printf '[FileLocation]\r\nFilePath=Z:%s\\notes.txt\r\n' "${work//\//\\}" >"$ini"
        code=0
        out=$(cd "$prefix/drive_c/windows/system32" &&
            w wine 'C:\Program Files\Quillob\Quillob.exe' 2>&1 >/dev/null) || code=$?
        if [ "$code" != 0 ] || [ "$(od -An -c "$work/Modnotes.txt" 2>&1)" != "$(printf 'a bc\r\n' | od -An -c)" ]; then
            problem="the run with FilePath ended with $code, wrote $(od -An -c "$work/Modnotes.txt" 2>&1), said: $out"
        fi
    fi
    if [ -z "$problem" ]; then
        chmod u+w "$app"  # the administrator's right again
        code=0; w wine msiexec /i 'Z:'"${work//\//\\}"'\new.msi' /qn >/dev/null 2>&1 || code=$?
        if [ "$code" != 0 ]; then
            problem="the upgrade to $higher: msiexec /i /qn ended with $code"
        elif [ "$(installed)" != 1 ] || ! grep -qF "\"DisplayVersion\"=\"$higher\"" "$reg"; then
            problem="after the upgrade to $higher: $(installed) installs, $(grep -F '"DisplayVersion"' "$reg" | tr '\n' ' ')"
        fi
    fi
    if [ -z "$problem" ]; then
        code=0; w wine msiexec /x 'Z:'"${work//\//\\}"'\new.msi' /qn >/dev/null 2>&1 || code=$?
        if [ "$code" != 0 ]; then
            problem="msiexec /x /qn ended with $code"
        elif [ -e "$app" ]; then
            problem="after msiexec /x: $app holds $(ls -A "$app" | tr '\n' ' ')"
        elif [ "$(installed)" != 0 ]; then
            problem="after msiexec /x: still installed"
        elif grep -qiF 'EventLog\\Application\\Quillob' "$reg"; then
            problem="after msiexec /x: the event source's key is still there"
        fi
    fi
    w wineserver -k 2>/dev/null || true
    if [ -n "$problem" ]; then
        echo "The MSI $(basename "$msi"), as $user: $problem (kept: $work)" >&2
        return 1
    fi
    rm -rf "$work"
    echo "MSI $(basename "$msi") as $user: installed silently, run from System32 with its folder" \
        "unwritable (settings in %APPDATA%), upgraded to $higher, removed without a trace"
}

# windows_protections EXE UNSTRIPPED: what EXE lacks of the release's
# protections, or nothing; UNSTRIPPED is the same program before strip
# took the symbols that show the stack protector.
windows_protections() {
    local exe=$1 unstripped=$2 headers flag dll epoch
    headers=$(TZ=UTC x86_64-w64-mingw32-objdump -p "$exe")
    for flag in DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT; do
        grep -qw "$flag" <<<"$headers" || { echo "objdump -p shows no $flag"; return; }
    done
    dll=$(grep -oiE 'DLL Name: (libssp|libgcc|libstdc|libwinpthread)[^ ]*' <<<"$headers") &&
        { echo "it needs the compiler's $dll"; return; }
    epoch=${SOURCE_DATE_EPOCH:-$(git -C "$ROOT" log -1 --format=%ct)}
    grep -qF "Time/Date		$(TZ=UTC LC_ALL=C date -d "@$epoch" '+%a %b %e %H:%M:%S %Y')" \
        <<<"$headers" || { echo "its PE time stamp is not SOURCE_DATE_EPOCH ($epoch)"; return; }
    # Not grep -q: nm, cut short by it, would fail the pipeline (pipefail).
    x86_64-w64-mingw32-nm "$unstripped" | grep -w __stack_chk_guard >/dev/null ||
        echo "$unstripped has no stack protector"
}

# The benchmark stage, a few minutes: first that every buffer the program
# hands to a read starts on a page (read_alignment_tests), which no timing
# can show on a processor that copies into a misaligned buffer as fast;
# then the three whole-run ratios, each run in turn with its baseline and
# the median of the per-round ratios taken, each printed against its bound
# and failing only at twice it, so that a busy machine never fails them:
# Linux against a bare Qt window, the 1 GB input against wc -l (and its
# memory), the Windows program under Wine against the plain Win32 job.
# QUILLOB_BUILD names another native tree (a misaligned one, to show that
# the stage catches it; see README.md).
# Every step runs and prints its figures; the stage fails after them when
# any step failed, naming those.
run_benchmarks() {
    local tree=${QUILLOB_BUILD:-$ROOT/build} failed=()
    "$tree/tests/read_alignment_tests" --gtest_brief=1 || failed+=("read alignment")
    QUILLOB_BUILD=$tree "$ROOT/bench/whole_run.sh" --window-only --rounds 10 --slack 2 ||
        failed+=("Linux whole run")
    QUILLOB_BUILD=$tree "$ROOT/bench/huge_input.sh" --runs 3 --slack 2 || failed+=("1 GB input")
    "$ROOT/bench/wine_whole_run.sh" --rounds 10 --slack 2 || failed+=("Windows whole run")
    if [ ${#failed[@]} -gt 0 ]; then
        local list
        list=$(printf ', %s' "${failed[@]}")
        echo "benchmarks failed: ${list:2}" >&2
        return 1
    fi
}

# The whole suite again under ASan and UBSan, at -O1 to keep it quick.
build_sanitized() {
    configure_tree "$ROOT/build-asan" -DQUILLOB_SANITIZE=ON -DQUILLOB_BENCH=OFF \
        -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG="-O1 -g" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g"
    cmake --build "$ROOT/build-asan" -j"$(nproc)"
}

# The libFuzzer targets, with clang.
build_fuzz() {
    configure_tree "$ROOT/build-fuzz" -DQUILLOB_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
    cmake --build "$ROOT/build-fuzz" -j"$(nproc)" --target fuzz_targets
}

# Options for sanitized programs, children included (they inherit them).
# A finding exits with 86, a status no test expects, besides its report on
# stderr. The leak suppressions are copied to a file that the tests'
# children running as `nobody` can read; the caller removes $LSAN_SUPP.
sanitizer_env() {
    LSAN_SUPP=$(mktemp /tmp/quillob-lsan.XXXXXX)
    cp "$ROOT/tests/lsan.supp" "$LSAN_SUPP"
    chmod 644 "$LSAN_SUPP"
    export ASAN_OPTIONS=exitcode=86:detect_leaks=1:check_initialization_order=1
    export UBSAN_OPTIONS=exitcode=86:print_stacktrace=1:halt_on_error=1
    export LSAN_OPTIONS=suppressions=$LSAN_SUPP:print_suppressions=0
}
