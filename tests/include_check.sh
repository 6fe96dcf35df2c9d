#!/usr/bin/env bash
# Arrows point one way. Every #include of every file in the tree is
# resolved to the file it names (as the compiler would: beside the file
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
# No way round it:
# - every file is read whatever its suffix (.inc, .cc, .hh, ... alike), but
#   scripts, build files and text (.sh .py .cmake .md .txt .tsv .supp);
# - an include whose name is computed (#include SOME_MACRO), #include_next,
#   #import and #pragma include_alias are refused in every layer, tests
#   included; the digraph %: counts as #, and a directive continued over
#   lines with a backslash is read whole;
# - contract, core, lib and app include nothing from outside the project
#   but the C++ standard library, by an allow-list;
# - a folder under platform/ that is neither in the layer table nor a
#   backend's part by the switch in CMakeLists.txt is refused.
#
# Usage: include_check.sh SOURCE_ROOT      checks the tree
#        include_check.sh --self-test      plants good and bad includes in a
#                                          scratch tree; every row must come
#                                          out as its table says
set -euo pipefail

# The backends' folders, the parts the switch in CMakeLists.txt names
# (QUILLOB_OS_PART, QUILLOB_UI_PART), as the keys of $backends.
declare -A backends
backend_folders() {
    local part
    backends=()
    for part in $(sed -n 's/^ *set(QUILLOB_\(OS\|UI\)_PART \([A-Za-z0-9_]*\))$/\2/p' "$1/CMakeLists.txt"); do
        backends[$part]=1
    done
}

# The layer of a path relative to the root, into $layer: "" for a file of
# no layer, "unknown" for one under platform/ in a folder that is neither
# named here nor a backend's.
layer_of() {
    case $1 in
        platform/contract/*) layer=contract ;;
        platform/include/* | platform/core/*) layer=core ;;
        platform/resources/*) layer=resources ;;
        platform/regtool/*) layer=regtool ;;
        platform/*/*)
            local folder=${1#platform/}
            folder=${folder%%/*}
            if [ -n "${backends[$folder]:-}" ]; then layer=backend:$folder; else layer=unknown; fi ;;
        platform/*) layer=unknown ;;
        lib/*) layer=lib ;;
        app/*) layer=app ;;
        bench/*) layer=bench ;;
        tests/*) layer=tests ;;
        *) layer="" ;;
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

# Layers that include nothing from outside the project but the C++
# standard library.
portable() {
    case $1 in contract | core | lib | app) return 0 ;; *) return 1 ;; esac
}

# The C++20 standard library's headers, the C ones in their <cxxx> form:
# one table, tests/standard_headers.txt, which scripts/seam-check reads too.
declare -A standard
for h in $(<"$(dirname "${BASH_SOURCE[0]}")/standard_headers.txt"); do
    standard[$h]=1
done

# The roots the build puts on include paths, in the order searched.
roots=(platform/include platform/contract platform/resources platform/regtool lib app tests)

# `path` with "." and ".." folded, as text, into $normal.
normal() {
    local IFS=/ part out=()
    for part in $1; do
        case $part in
            "" | .) ;;
            ..) if [ ${#out[@]} -gt 0 ] && [ "${out[-1]}" != .. ]; then unset 'out[-1]'; else out+=(..); fi ;;
            *) out+=("$part") ;;
        esac
    done
    normal="${out[*]}"
}

# Every directive of the files under $1 (relative names on stdin), one per
# line: file, line, the directive's word, the rest. A line continued with a
# backslash is joined to the next; /* */ comments on one line are dropped.
directives() {
    local root=$1
    (cd "$root" && xargs -r -d '\n' awk '
        FNR == 1 { held = "" }
        {
            line = held $0
            if (line ~ /\\$/) { held = substr(line, 1, length(line) - 1); next }
            held = ""
            gsub(/\/\*[^*]*\*+([^\/*][^*]*\*+)*\//, " ", line)
            if (match(line, /^[ \t]*(#|%:|\?\?=)[ \t]*(include_next|include|import|pragma[ \t]+include_alias)/)) {
                head = substr(line, RSTART, RLENGTH)
                sub(/^[ \t]*(#|%:|\?\?=)[ \t]*/, "", head)
                rest = substr(line, RSTART + RLENGTH)
                if (rest !~ /^[ \t"<(]/ && rest != "") next  # another word: #includes, #imported
                sub(/^[ \t]+/, "", rest)
                printf "%s\t%d\t%s\t%s\n", FILENAME, FNR, head, rest
            }
        }')
}

# The files of the tree at $1 that are read, relative to it.
files_of() {
    (cd "$1" && find platform lib app bench tests -type f -not -path '*/corpus/*' \
        -not \( -name '*.sh' -o -name '*.py' -o -name '*.cmake' -o -name '*.md' -o -name '*.txt' \
               -o -name '*.tsv' -o -name '*.supp' -o -name '*.png' -o -name '*.ico' \) \
        2>/dev/null | sort)
}

# Checks the tree at $1; prints one line per bad include, returns 1 if any.
check_tree() {
    local root=$1 status=0 file n word rest name quoted target rel to from dir r folder layer normal
    root=$(cd "$1" && pwd -P)
    backend_folders "$root"
    for folder in "$root"/platform/*/; do
        folder=${folder%/}
        layer_of "platform/${folder##*/}/x"
        if [ "$layer" = unknown ]; then
            echo "platform/${folder##*/}: a folder the layer table does not know"
            status=1
        fi
    done
    while IFS=$'\t' read -r file n word rest; do
        layer_of "$file"
        from=$layer
        [ -n "$from" ] || continue
        if [ "$from" = unknown ]; then
            echo "$file: a file of no layer the table knows"
            status=1
            continue
        fi
        if [ "$word" != include ]; then
            echo "$file:$n: #$word is refused here"
            status=1
            continue
        fi
        case $rest in
            \"*) quoted=1; name=${rest:1}; name=${name%%\"*} ;;
            \<*) quoted=0; name=${rest:1}; name=${name%%>*} ;;
            *)
                echo "$file:$n: a computed include (#include $rest)"
                status=1
                continue
                ;;
        esac
        dir=${file%/*}
        target=""
        if [ $quoted = 1 ] && [ -f "$root/$dir/$name" ]; then
            target=$dir/$name
        else
            for r in "${roots[@]}"; do
                if [ -f "$root/$r/$name" ]; then
                    target=$r/$name
                    break
                fi
            done
        fi
        if [ -z "$target" ] && [ "$from" = backend:win32 ] && [ "$file" = platform/win32/Quillob.rc.in ] &&
            [ "$name" = EventMessages.rc ]; then
            continue  # made by windmc beside the configured Quillob.rc
        fi
        if [ -z "$target" ]; then
            # Not the project's: a system or toolkit header.
            if portable "$from" && [ -z "${standard[$name]:-}" ]; then
                echo "$file:$n: $from includes <$name>, which is not the C++ standard library's"
                status=1
            elif [ $quoted = 1 ] && [ "$from" != tests ]; then
                echo "$file:$n: $from includes \"$name\", which is no file of the project"
                status=1
            fi
            continue
        fi
        normal "$target"
        rel=$normal
        layer_of "$rel"
        to=$layer
        if [[ $rel == ../* || $rel == .. ]] || [ -z "$to" ] || ! allowed "$from" "$to"; then
            echo "$file:$n: $from includes $rel (${to:-outside every layer})"
            status=1
        fi
    done < <(files_of "$root" | directives "$root")
    return $status
}

# Rows: the file planted, its text (\n a line break; a text that does not
# start with # or % is what follows "#include "), whether the tree must pass.
self_test() {
    local scratch rows=0 failed=0 file text expect out got
    scratch=$(mktemp -d /tmp/quillob-include-check.XXXXXX)
    trap 'rm -rf "$scratch"' RETURN
    mkdir -p "$scratch/t"/{platform/{contract/backend,include,core,posix,qt,win32,resources,regtool},lib,app,bench,tests}
    touch "$scratch/t"/platform/contract/backend/Files.h "$scratch/t"/platform/include/SysUtils.h \
          "$scratch/t"/platform/qt/Backend.h "$scratch/t"/platform/win32/Backend.h \
          "$scratch/t"/platform/resources/Quillob.xpm "$scratch/t"/lib/IniOps.h \
          "$scratch/t"/app/ScrubOps.h "$scratch/t"/platform/posix/Own.h
    cp "$(dirname "${BASH_SOURCE[0]}")/../CMakeLists.txt" "$scratch/t/"
    if ! out=$(check_tree "$scratch/t"); then
        echo "the tree without plants fails: $out"
        return 1
    fi
    while IFS='|' read -r file text expect; do
        [ -n "$file" ] || continue
        rows=$((rows + 1))
        [[ $text == [#%]* ]] || text="#include $text"
        [ -d "$scratch/t/${file%/*}" ] || mkdir -p "$scratch/t/${file%/*}"
        printf '%b\n' "$text" >"$scratch/t/$file"
        if out=$(check_tree "$scratch/t"); then got=pass; else got=fail; fi
        rm "$scratch/t/$file"
        [ "${file%/*}" != platform/newbackend ] || rmdir "$scratch/t/platform/newbackend"
        if [ "$got" != "$expect" ]; then
            echo "row $file: $text: expected $expect, got $got ${out:+($out)}"
            failed=$((failed + 1))
        fi
    done <<'ROWS'
platform/core/Planted.cpp|"../qt/Backend.h"|fail
platform/core/Planted.cpp|"ScrubOps.h"|fail
platform/core/Planted.cpp|<windows.h>|fail
platform/core/Planted.cpp|<unistd.h>|fail
platform/core/Planted.cpp|"backend/Files.h"|pass
platform/core/Planted.cpp|"SysUtils.h"|pass
platform/core/Planted.cpp|<string>|pass
platform/core/Planted.cpp|<cstdio>|pass
platform/core/Planted.cpp|"Missing.h"|fail
platform/core/Planted.cpp|<iconv.h>|fail
platform/core/Planted.cpp|<langinfo.h>|fail
platform/core/Planted.cpp|<syslog.h>|fail
platform/core/Planted.cpp|<stdio.h>|fail
platform/core/Planted.cpp|#define H "../qt/Backend.h"\n#include H|fail
platform/core/Planted.cpp|#define H <windows.h>\n#include H|fail
platform/core/Planted.cpp|%:include "../qt/Backend.h"|fail
platform/core/Planted.cpp|#/* a comment */include "../qt/Backend.h"|fail
platform/core/Planted.cpp|#include \\\n"../qt/Backend.h"|fail
platform/core/Planted.cpp|#include_next <string>|fail
platform/core/Planted.cpp|#import "../qt/Backend.h"|fail
platform/core/Planted.cpp|#pragma include_alias("a.h", "../qt/Backend.h")|fail
platform/core/Planted.inc|"../qt/Backend.h"|fail
platform/include/Planted.h|"../../app/ScrubOps.h"|fail
platform/include/Planted.hh|<QString>|fail
platform/contract/backend/Planted.h|"SysUtils.h"|fail
platform/contract/backend/Planted.h|"backend/Files.h"|pass
platform/contract/backend/Planted.h|<sys/stat.h>|fail
platform/posix/Planted.cpp|"SysUtils.h"|fail
platform/posix/Planted.cpp|"../qt/Backend.h"|fail
platform/posix/Planted.cpp|"../include/SysUtils.h"|fail
platform/posix/Planted.cpp|"backend/Files.h"|pass
platform/posix/Planted.cpp|"Own.h"|pass
platform/posix/Planted.cpp|<unistd.h>|pass
platform/posix/Planted.inc|"SysUtils.h"|fail
platform/posix/Planted.cc|"SysUtils.h"|fail
platform/posix/Planted.hh|"../include/SysUtils.h"|fail
platform/posix/Planted.ipp|"SysUtils.h"|fail
platform/posix/Planted.cpp|#define CORE "SysUtils.h"\n#include CORE|fail
platform/qt/Planted.cpp|"Quillob.xpm"|pass
platform/qt/Planted.cpp|<QWidget>|pass
platform/win32/Planted.cpp|"IniOps.h"|fail
platform/newbackend/Planted.cpp|"backend/Files.h"|fail
platform/newbackend/Planted.cpp|<string>|fail
platform/regtool/Planted.cpp|"SysUtils.h"|pass
platform/regtool/Planted.cpp|"ScrubOps.h"|fail
lib/Planted.cpp|"ScrubOps.h"|fail
lib/Planted.cpp|"SysUtils.h"|pass
lib/Planted.cpp|<sqlite3.h>|fail
lib/Planted.cc|"../platform/posix/Own.h"|fail
app/Planted.cpp|"../platform/win32/Backend.h"|fail
app/Planted.cpp|"backend/Files.h"|fail
app/Planted.cpp|"IniOps.h"|pass
app/Planted.cpp|<vector>|pass
app/Planted.cpp|<syslog.h>|fail
bench/Planted.cpp|"../platform/qt/Backend.h"|fail
bench/Planted.cpp|"ScrubOps.h"|pass
tests/Planted.cpp|"../platform/qt/Backend.h"|pass
tests/Planted.cpp|#define H "../platform/qt/Backend.h"\n#include H|fail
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
