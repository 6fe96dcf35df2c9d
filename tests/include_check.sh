#!/usr/bin/env bash
# Arrows point one way. Every #include of every C and C++ file in the tree
# is resolved to the file it names (as the compiler would: beside the file
# first, then the project's include roots), and the layer that owns that
# file must be one the including layer may use:
#
#   contract  -> contract
#   core      -> core, contract
#   backend   -> contract, its own folder, resources
#   regtool   -> core, its own folder
#   lib       -> core, lib
#   app       -> core, lib, app
#   bench     -> core, lib, app, its own folder
#   tests     -> anything
#
# contract, core, lib and app include no toolkit, database or OS header
# either; a backend, the reg tool, the benchmarks and the tests may.
#
# Usage: include_check.sh SOURCE_ROOT      checks the tree
#        include_check.sh --self-test      plants good and bad includes in a
#                                          scratch tree; every row must come
#                                          out as its table says
set -euo pipefail

# The layer of a path relative to the root; "" for a file of no layer.
layer_of() {
    case $1 in
        platform/contract/*) echo contract ;;
        platform/include/* | platform/core/*) echo core ;;
        platform/posix/*) echo backend:posix ;;
        platform/qt/*) echo backend:qt ;;
        platform/win32/*) echo backend:win32 ;;
        platform/resources/*) echo resources ;;
        platform/regtool/*) echo regtool ;;
        lib/*) echo lib ;;
        app/*) echo app ;;
        bench/*) echo bench ;;
        tests/*) echo tests ;;
        *) echo "" ;;
    esac
}

# Whether layer $1 may include a file of layer $2.
allowed() {
    local from=$1 to=$2
    [ "$from" = "$to" ] && return 0
    case $from in
        contract) return 1 ;;
        core) [ "$to" = contract ] ;;
        backend:*) [ "$to" = contract ] || [ "$to" = resources ] ;;
        regtool) [ "$to" = core ] ;;
        lib) [ "$to" = core ] ;;
        app) [ "$to" = core ] || [ "$to" = lib ] ;;
        bench) [ "$to" = core ] || [ "$to" = lib ] || [ "$to" = app ] ;;
        tests) return 0 ;;
        *) return 1 ;;
    esac
}

# Layers that must stay free of the platform's own headers.
portable() {
    case $1 in contract | core | lib | app) return 0 ;; *) return 1 ;; esac
}

# Standard C headers with POSIX or Windows cousins are named here too.
forbidden='^(Q[A-Za-z]*|qt[a-z]*/.*|sqlite3\.h|windows\.h|win[a-z0-9]*\.h|[a-z]*api\.h|shlobj\.h|shellapi\.h|commctrl\.h|unistd\.h|fcntl\.h|sys/.*|dlfcn\.h|pwd\.h|grp\.h|pthread\.h|dirent\.h|signal\.h|poll\.h|spawn\.h|sched\.h|semaphore\.h|termios\.h|link\.h|elf\.h|execinfo\.h|X11/.*|xcb/.*)$'

# The roots the build puts on include paths, in the order searched.
roots=(platform/include platform/contract platform/resources platform/regtool lib app tests)

# Checks the tree at $1; prints one line per bad include, returns 1 if any.
check_tree() {
    local root=$1 status=0 file from dir line n inc name target rel to r
    root=$(realpath "$root")
    while IFS= read -r file; do
        from=$(layer_of "$file")
        [ -n "$from" ] || continue
        dir=$(dirname "$file")
        while IFS= read -r line; do
            n=${line%%:*}
            inc=$(sed -E 's/^[0-9]+:[[:space:]]*#[[:space:]]*include[[:space:]]*//' <<<"$line")
            name=${inc:1}
            name=${name%%[\">]*}
            target=""
            if [[ $inc == \"* && -f $root/$dir/$name ]]; then
                target=$root/$dir/$name
            else
                for r in "${roots[@]}"; do
                    if [ -f "$root/$r/$name" ]; then
                        target=$root/$r/$name
                        break
                    fi
                done
            fi
            if [ -z "$target" ]; then
                # Not the project's: a system or toolkit header.
                if portable "$from" && [[ $name =~ $forbidden ]]; then
                    echo "$file:$n: $from includes the platform header <$name>"
                    status=1
                elif [[ $inc == \"* ]] && [ "$from" != tests ]; then
                    echo "$file:$n: $from includes \"$name\", which is no file of the project"
                    status=1
                fi
                continue
            fi
            rel=$(realpath -m --relative-to="$root" "$target")
            to=$(layer_of "$rel")
            if [[ $rel == ../* ]] || [ -z "$to" ] || ! allowed "$from" "$to"; then
                echo "$file:$n: $from includes $rel (${to:-outside every layer})"
                status=1
            fi
        done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]' "$root/$file" || true)
    done < <(cd "$root" && find platform lib app bench tests \
                 \( -name '*.h' -o -name '*.hpp' -o -name '*.c' -o -name '*.cpp' \) \
                 -not -path '*/corpus/*' 2>/dev/null | sort)
    return $status
}

# Rows: the file planted, what it includes, and whether the tree must pass.
self_test() {
    local scratch rows=0 failed=0 file include expect out got
    scratch=$(mktemp -d /tmp/quillob-include-check.XXXXXX)
    trap 'rm -rf "$scratch"' RETURN
    while IFS='|' read -r file include expect; do
        [ -n "$file" ] || continue
        rows=$((rows + 1))
        rm -rf "$scratch/t"
        mkdir -p "$scratch/t"/{platform/{contract/backend,include,core,posix,qt,win32,resources,regtool},lib,app,bench,tests}
        touch "$scratch/t"/platform/contract/backend/Files.h "$scratch/t"/platform/include/SysUtils.h \
              "$scratch/t"/platform/qt/Backend.h "$scratch/t"/platform/win32/Backend.h \
              "$scratch/t"/platform/resources/Quillob.xpm "$scratch/t"/lib/IniOps.h \
              "$scratch/t"/app/ScrubOps.h "$scratch/t"/platform/posix/Own.h
        printf '#include %s\n' "$include" >"$scratch/t/$file"
        if out=$(check_tree "$scratch/t"); then got=pass; else got=fail; fi
        if [ "$got" != "$expect" ]; then
            echo "row $file includes $include: expected $expect, got $got ${out:+($out)}"
            failed=$((failed + 1))
        fi
    done <<'ROWS'
platform/core/Planted.cpp|"../qt/Backend.h"|fail
platform/core/Planted.cpp|"ScrubOps.h"|fail
platform/core/Planted.cpp|<windows.h>|fail
platform/core/Planted.cpp|<unistd.h>|fail
platform/core/Planted.cpp|"backend/Files.h"|pass
platform/core/Planted.cpp|"SysUtils.h"|pass
platform/core/Planted.cpp|"Missing.h"|fail
platform/include/Planted.h|"../../app/ScrubOps.h"|fail
platform/contract/backend/Planted.h|"SysUtils.h"|fail
platform/contract/backend/Planted.h|"backend/Files.h"|pass
platform/posix/Planted.cpp|"SysUtils.h"|fail
platform/posix/Planted.cpp|"../qt/Backend.h"|fail
platform/posix/Planted.cpp|"../include/SysUtils.h"|fail
platform/posix/Planted.cpp|"backend/Files.h"|pass
platform/posix/Planted.cpp|"Own.h"|pass
platform/posix/Planted.cpp|<unistd.h>|pass
platform/qt/Planted.cpp|"Quillob.xpm"|pass
platform/qt/Planted.cpp|<QWidget>|pass
platform/win32/Planted.cpp|"IniOps.h"|fail
platform/regtool/Planted.cpp|"SysUtils.h"|pass
platform/regtool/Planted.cpp|"ScrubOps.h"|fail
lib/Planted.cpp|"ScrubOps.h"|fail
lib/Planted.cpp|"SysUtils.h"|pass
lib/Planted.cpp|<sqlite3.h>|fail
app/Planted.cpp|"../platform/win32/Backend.h"|fail
app/Planted.cpp|"backend/Files.h"|fail
app/Planted.cpp|"IniOps.h"|pass
bench/Planted.cpp|"../platform/qt/Backend.h"|fail
bench/Planted.cpp|"ScrubOps.h"|pass
tests/Planted.cpp|"../platform/qt/Backend.h"|pass
ROWS
    echo "$rows rows, $failed not as expected"
    [ $failed -eq 0 ]
}

if [ "${1:-}" = --self-test ]; then
    self_test
    exit
fi
root=${1:?source root}
if check_tree "$root"; then
    echo "include direction holds"
else
    exit 1
fi
