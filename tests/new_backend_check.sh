#!/usr/bin/env bash
# A new backend, added by the steps of docs/architecture.md ("Adding a
# backend") and nothing else, passes every check that holds backends to
# their layer: a scratch copy of the tree gains platform/mine/ (the toolkit
# part, a copy of qt/) over posix/, a value of QUILLOB_BACKENDS and a block
# that names its targets; configured (not built), the include check, the
# sandbox's planted includes and the one-.cpp-per-header check must pass on
# it, and the sandbox check must have planted into the new targets.
#
#   new_backend_check.sh SOURCE_ROOT
set -euo pipefail
root=$(cd "$1" && pwd -P)
scratch=$(mktemp -d /tmp/quillob-new-backend.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
tree=$scratch/tree
mkdir "$tree"
(cd "$root" && find . -mindepth 1 -maxdepth 1 ! -name 'build*' ! -name .git ! -name dist \
    -exec cp -a {} "$tree"/ \;)
cp -a "$tree/platform/qt" "$tree/platform/mine"

python3 - "$tree/CMakeLists.txt" <<'PY'
import sys
path = sys.argv[1]
s = open(path, encoding="utf-8").read()
s = s.replace("set(QUILLOB_BACKENDS qt win32)", "set(QUILLOB_BACKENDS qt win32 mine)", 1)
anchor = 'elseif(QUILLOB_BACKEND STREQUAL "qt")'
block = '''elseif(QUILLOB_BACKEND STREQUAL "mine")
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  quillob_backend(quillob_mineos
    platform/posix/Files.cpp
    platform/posix/Process.cpp
    platform/posix/RegistryStore.cpp
    platform/posix/Text.cpp
    platform/posix/Walk.cpp
  )
  quillob_backend(quillob_mine
    platform/mine/Application.cpp
    platform/mine/Boxes.cpp
    platform/mine/Controls.cpp
    platform/mine/Timer.cpp
  )
  target_link_libraries(quillob_mine PUBLIC Qt6::Widgets)
  set(QUILLOB_OS_TARGET quillob_mineos)
  set(QUILLOB_UI_TARGET quillob_mine)
  set(QUILLOB_OS_PART posix)
  set(QUILLOB_UI_PART mine)
'''
if "set(QUILLOB_BACKENDS qt win32 mine)" not in s or anchor not in s:
    sys.exit("CMakeLists.txt: no backend list or no qt block to add a backend beside")
open(path, "w", encoding="utf-8").write(s.replace(anchor, block + anchor, 1))
PY

cmake -S "$tree" -B "$scratch/build" -DQUILLOB_BACKEND=mine -DQUILLOB_TESTS=OFF \
    -DQUILLOB_BENCH=OFF >/dev/null
status=0
"$tree/tests/include_check.sh" "$tree" || status=1
cmake -DROOT="$tree" -P "$tree/tests/backend_files_check.cmake" || status=1
out=$(cmake -DCXX="$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$scratch/build/CMakeCache.txt")" \
    -DBOX="$scratch/build/sandbox" -DPARTS="$scratch/build/backend.parts" \
    -P "$tree/tests/sandbox_check.cmake" 2>&1) || status=1
echo "$out"
if [ ! -d "$scratch/build/sandbox/quillob_mine" ] || [ ! -d "$scratch/build/sandbox/quillob_mineos" ]; then
    echo "the new backend's targets have no sandbox"
    status=1
fi
[ $status -eq 0 ] && echo "a new backend by the documented steps passes the layer checks"
exit $status
