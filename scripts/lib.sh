# Shared by the project's scripts: install missing Debian packages, build.
# shellcheck shell=bash

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

PACKAGES=(cmake make g++ pkg-config qt6-base-dev libsqlite3-dev sqlite3
          libgtest-dev libgmock-dev googletest libbenchmark-dev
          xvfb xauth x11-apps x11-utils openbox imagemagick fonts-dejavu-core time
          clang libclang-rt-14-dev)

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

# The whole suite again under ASan and UBSan, at -O1 to keep it quick.
build_sanitized() {
    if [ ! -f "$ROOT/build-asan/CMakeCache.txt" ]; then
        cmake -S "$ROOT" -B "$ROOT/build-asan" -DQUILLOB_SANITIZE=ON -DQUILLOB_BENCH=OFF \
            -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG="-O1 -g" \
            -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" >/dev/null
    fi
    cmake --build "$ROOT/build-asan" -j"$(nproc)"
}

# The libFuzzer targets, with clang.
build_fuzz() {
    if [ ! -f "$ROOT/build-fuzz/CMakeCache.txt" ]; then
        cmake -S "$ROOT" -B "$ROOT/build-fuzz" -DQUILLOB_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
    fi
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
