# shellcheck shell=bash
# Sourced by the window tests' scripts, with the name of their scratch
# folder: $work (removed on exit, after every process whose id is in
# `pids` has been ended), and fail MESSAGE, which names $CASE and exits 1.
work=$(mktemp -d "/tmp/quillob-$1.XXXXXX")
pids=()
cleanup() { kill "${pids[@]}" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

fail() {
    echo "FAIL [$CASE]: $*" >&2
    exit 1
}
