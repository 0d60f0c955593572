#!/usr/bin/env bash
# Benchmark of the parameter panels, on a private Xvfb:
#  1. a 300-row panel opened from the host (parse, build, map; the file is
#     touched before each open) and DO pressed on it, against xmessage's
#     start-up to its window in the same run;
#  2. resident memory of the front end after one open and close, and after
#     50 more (it must not grow).
# Prints figures; never fails a build.
#
# usage: bench/panels_bench.sh [BUILD_DIR]   (default build/)
set -u
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
bin=$build/bin
helper=$build/bench/panel_bench
runs=${RUNS:-15}
cycles=${CYCLES:-50}
for f in "$bin/tevla" "$bin/zeltsim" "$helper"; do
    [ -x "$f" ] || { echo "panels_bench: $f is missing (build with -DZW_BENCH=ON)"; exit 0; }
done
command -v Xvfb >/dev/null && command -v xmessage >/dev/null ||
    { echo "panels_bench: Xvfb and xmessage are needed"; exit 0; }

work=$(mktemp -d /tmp/panels_bench.XXXXXX)
xvfb= zs=
cleanup() {
    exec 7>&- 2>/dev/null
    [ -n "$zs" ] && kill "$zs" 2>/dev/null && wait "$zs" 2>/dev/null
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb=$!
for ((i = 0; i < 100; i++)); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=:$(cat "$work/display")

mkdir -p "$work/usr/tevla/templates" "$work/usr/tevla/def" "$work/sys/tevla/adm" "$work/exp"
printf 'Tevla*Main*title: Panels bench\nTevla*big.icon: big.xpm\nTevla*big.action: DEF\nTevla*big.def: big.def\nTevla*big*visibleLines: 20\n' \
    >"$work/usr/tevla/templates/tevla_defaults"
printf 'chem: %s\n' "$(id -un)" >"$work/sys/tevla/adm/group"
printf 'custom: yes\n' >"$work/sys/tevla/adm/chem.env"
# 300 rows: inputs, menus, choices and check buttons in turn, each with output
# (ROWKIND=0..3 makes every row of one kind).
for ((r = 1; r <= 300; r++)); do
    echo "Row$r {"
    echo "  label: \"Parameter $r\""
    case ${ROWKIND:-$((r % 4))} in
    0) echo "  input(1): $r"; echo "  output: \"p$r=\$input(1)\"" ;;
    1) echo "  menu(1): one two three four"; echo "  menu_value(1): 1 2 3 4"; echo "  output: \"p$r=\$menu(1)\"" ;;
    2) echo "  choice(1): off on auto"; echo "  choice_value(1): 0 1 2"; echo "  output: \"p$r=\$choice(1)\"" ;;
    3) echo "  check_button(1): \"enabled\""; echo "  check_set_value(1): y"; echo "  check_unset_value(1): n"
       echo "  output: \"p$r='\$value(1)'\"" ;;
    esac
    echo "  help: \"Help text of parameter $r\""
    echo "}"
done >"$work/usr/tevla/def/big.def"
export zeltuser=$work/usr zeltsystem=$work/sys
printf 'expdir %s\n' "$work/exp" >"$work/zs.settings"
mkfifo "$work/ctl"
"$bin/zeltsim" -i -c "$work/zs.settings" -l "$work/zs.log" -- "$bin/tevla" <"$work/ctl" >/dev/null 2>&1 &
zs=$!
exec 7>"$work/ctl"
for ((i = 0; i < 100; i++)); do grep -q "connect: unix" "$work/zs.log" 2>/dev/null && break; sleep 0.1; done
# The front end's process id is in its requests; DO asks for the directory.
echo 'exec "DO(big)"' >&7
for ((i = 0; i < 100; i++)); do grep -q "SYNCFUNC', 4," "$work/zs.log" && break; sleep 0.1; done
fe=$(sed -n "s/.*SYNCFUNC', 4, \([0-9]*\)).*/\1/p" "$work/zs.log" | head -1)
rss() { awk '/VmRSS/{print $2}' "/proc/$1/status" 2>/dev/null; }
def=$work/usr/tevla/def/big.def

echo "== a 300-row panel ($runs runs each; reference: xmessage start-up)"
"$helper" "$runs" "$work/ctl" "$work/zs.log" "$def" big -- xmessage "The experiment is ready."
if [ -n "$fe" ]; then
    echo
    echo "== resident memory of the front end (pid $fe)"
    "$helper" 1 "$work/ctl" "$work/zs.log" "$def" big >/dev/null
    before=$(rss "$fe")
    "$helper" "$cycles" "$work/ctl" "$work/zs.log" "$def" big >/dev/null
    after=$(rss "$fe")
    echo "after one open and close: ${before} kB; after $cycles more: ${after} kB (growth $((after - before)) kB)"
fi
echo exit >&7
exec 7>&-
wait "$zs" 2>/dev/null
zs=
