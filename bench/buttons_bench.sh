#!/usr/bin/env bash
# Benchmark of tevla's button windows on a private Xvfb (see
# bench/bench_buttons.cpp). Prints figures; never fails a build.
#
# usage: bench/buttons_bench.sh [BUILD_DIR]   (default build/)
set -u
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
runs=${RUNS:-10}
for f in "$build/bin/tevla" "$build/bench/bench_buttons"; do
    [ -x "$f" ] || { echo "buttons_bench: $f is missing (build with -DZW_BENCH=ON)"; exit 0; }
done
command -v Xvfb >/dev/null && command -v xmessage >/dev/null ||
    { echo "buttons_bench: Xvfb and xmessage are needed"; exit 0; }
work=$(mktemp -d /tmp/buttons_bench.XXXXXX)
xvfb=
cleanup() {
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
Xvfb -displayfd 3 -screen 0 3000x800x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb=$!
for ((i = 0; i < 100; i++)); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=:$(cat "$work/display")
echo "== tevla button windows ($runs runs): 40 icons + a MENU window of 40, images 64x64 in 64 colours"
"$build/bench/bench_buttons" "$build/bin/tevla" "$runs"
exit 0
