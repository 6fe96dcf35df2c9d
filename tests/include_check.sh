#!/usr/bin/env bash
# Arrows point one way: the portable core (platform/include, platform/core),
# lib/ and app/ include only the standard library, one another and the
# backend contract, never a toolkit, database, OS or backend header.
# Usage: include_check.sh SOURCE_ROOT
set -euo pipefail
root=${1:?source root}
cd "$root"

# Standard C headers with POSIX or Windows cousins are named here too.
forbidden='^(Q[A-Za-z]*|qt[a-z]*/.*|sqlite3\.h|windows\.h|win[a-z0-9]*\.h|[a-z]*api\.h|shlobj\.h|shellapi\.h|commctrl\.h|unistd\.h|fcntl\.h|sys/.*|dlfcn\.h|pwd\.h|grp\.h|pthread\.h|dirent\.h|signal\.h|poll\.h|spawn\.h|sched\.h|semaphore\.h|termios\.h|link\.h|elf\.h|execinfo\.h|X11/.*|xcb/.*)$'

status=0
while IFS= read -r file; do
    dir=$(dirname "$file")
    while IFS= read -r line; do
        n=${line%%:*}
        inc=$(sed -E 's/^[0-9]+:[[:space:]]*#[[:space:]]*include[[:space:]]*//' <<<"$line")
        name=${inc:1:${#inc}-2}
        if [[ $inc == \<* ]]; then
            if [[ $name =~ $forbidden ]]; then
                echo "$file:$n: includes the platform header <$name>"
                status=1
            fi
        elif [[ -f $dir/$name || -f platform/include/$name || -f lib/$name || -f app/$name ]]; then
            :
        else
            echo "$file:$n: includes \"$name\", which is not a core, library or contract header"
            status=1
        fi
    done < <(grep -nE '^[[:space:]]*#[[:space:]]*include' "$file" || true)
done < <(find platform/include platform/core lib app -name '*.h' -o -name '*.cpp' | sort)

[ $status -eq 0 ] && echo "include direction holds"
exit $status
