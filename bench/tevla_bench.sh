#!/usr/bin/env bash
# Benchmarks of the front end, on a private Xvfb:
#  1. start-up to the main window mapped, tevla against xmessage in the same run;
#  2. host command round trip: a command written on tevla's input pipe to the
#     resulting request line received by the simulated host, over 1000 commands.
# Prints figures; never fails a build.
#
# usage: bench/tevla_bench.sh [BUILD_DIR]   (default build/)
set -u
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
bin=$build/bin
mapwait=$build/bench/tevla_mapwait
runs=${RUNS:-20}
commands=${COMMANDS:-1000}
for f in "$bin/tevla" "$bin/zeltsim" "$mapwait"; do
    [ -x "$f" ] || { echo "tevla_bench: $f is missing (build with -DZW_BENCH=ON)"; exit 0; }
done
command -v Xvfb >/dev/null && command -v xmessage >/dev/null ||
    { echo "tevla_bench: Xvfb and xmessage are needed"; exit 0; }

work=$(mktemp -d /tmp/tevla_bench.XXXXXX)
xvfb=
cleanup() {
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb=$!
for ((i = 0; i < 100; i++)); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=:$(cat "$work/display")

mkdir -p "$work/usr/tevla/templates" "$work/sys"
{
    echo 'Tevla*Main*title: Tevla bench'
    for name in acquire process plot shim lock help exit; do
        echo "Tevla*$name.icon: $name.xpm"
        echo "Tevla*$name.action: ZELTEXEC"
        echo "Tevla*$name.exec: $name"
        echo "Tevla*$name.help: The $name button"
    done
} >"$work/usr/tevla/templates/tevla_defaults"
export zeltuser=$work/usr zeltsystem=$work/sys

echo "== tevla start-up ($runs runs each; tevla with 7 icons, xmessage with one line)"
"$mapwait" "$runs" -- "$bin/tevla" -- xmessage "The experiment is ready."

echo
echo "== host command round trip ($commands commands, one at a time)"
"$bin/zeltsim" -l "$work/zs.log" -e "bench $commands" -e exit -- "$bin/tevla" | grep '^bench'
