# Shared by the project's scripts: install missing Debian packages, build.
# shellcheck shell=bash

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

PACKAGES=(cmake make g++ pkg-config qt6-base-dev libsqlite3-dev sqlite3
          libgtest-dev libgmock-dev googletest libbenchmark-dev
          xvfb xauth x11-apps x11-utils openbox imagemagick fonts-dejavu-core time
          g++-mingw-w64-x86-64-posix)

ensure_packages() {
    local missing=() p
    for p in "${PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' \
            || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
        "${missing[@]}" >/dev/null
}

configure() {
    if [ ! -f "$ROOT/build/CMakeCache.txt" ]; then
        cmake -S "$ROOT" -B "$ROOT/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    fi
}

build() {
    configure
    cmake --build "$ROOT/build" -j"$(nproc)" "$@"
}

# The portable layers (core, lib/, app/) compiled for Windows with mingw-w64:
# proof that they need no Linux header. Compile only, into build-win/.
build_windows_core() {
    if [ ! -f "$ROOT/build-win/CMakeCache.txt" ]; then
        cmake -S "$ROOT" -B "$ROOT/build-win" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" \
            -DQUILLOB_CORE_ONLY=ON >/dev/null
    fi
    cmake --build "$ROOT/build-win" -j"$(nproc)" --target quillob_core quillob_lib quillob_app windows_names_check
}
