# Helpers shared by the display tests (gui_tevla.sh, gui_buttons.sh,
# gui_panels.sh); sourced after the script has set "work" (its scratch
# directory). A script may define cleanup_extra, run on exit before the
# scratch directory goes.
# shellcheck shell=bash

pids=()
pass=0 fail=0
# Under the sanitizers, what the X libraries keep until exit is not ours.
here=$(cd "$(dirname "$0")" && pwd)
export LSAN_OPTIONS="suppressions=$here/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

cleanup() {
    for p in "${pids[@]}"; do
        kill "$p" 2>/dev/null
    done
    for p in "${pids[@]}"; do
        wait "$p" 2>/dev/null
    done
    if declare -F cleanup_extra >/dev/null; then cleanup_extra; fi
    if [ -n "${KEEP_WORK:-}" ]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

# Starts a private Xvfb with a screen of this size (WxHxD) and exports
# DISPLAY; exits the test if the server does not come up.
start_xvfb() {
    local i
    Xvfb -displayfd 3 -screen 0 "$1" -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
    pids+=($!)
    for ((i = 0; i < 100; i++)); do
        [ -s "$work/display" ] && break
        sleep 0.1
    done
    if [ ! -s "$work/display" ]; then
        echo "FAIL Xvfb did not start"; cat "$work/xvfb.log"
        echo "0 passed, 1 failed"; exit 1
    fi
    DISPLAY=:$(cat "$work/display")
    export DISPLAY
}

ok() { pass=$((pass + 1)); echo "ok   $*"; }
bad() { fail=$((fail + 1)); echo "FAIL $*"; }
check() { # check NAME COMMAND...
    local name=$1
    shift
    if "$@"; then ok "$name"; else bad "$name"; fi
}

# Waits until the file contains the pattern (fixed string), at most $3 s.
wait_for_text() {
    local file=$1 pattern=$2 limit=${3:-10} i
    for ((i = 0; i < limit * 20; i++)); do
        grep -qF -- "$pattern" "$file" 2>/dev/null && return 0
        sleep 0.05
    done
    return 1
}

# Waits for a viewable top-level window with this name, at most $2 s;
# prints its id.
wait_window() {
    local name=$1 limit=${2:-10} i id
    for ((i = 0; i < limit * 10; i++)); do
        # Every window of that name: an earlier one may still be there,
        # unmapped, while its process leaves.
        for id in $(xdotool search --name "^$name\$" 2>/dev/null); do
            if xwininfo -id "$id" 2>/dev/null | grep -q 'IsViewable'; then
                echo "$id"
                return 0
            fi
        done
        sleep 0.1
    done
    return 1
}

# The first window of that name, once it is viewable: for a program whose
# shells share one title, where the first is the one to look at and another
# may be viewable before it.
wait_first_window() {
    local name=$1 limit=${2:-10} i id
    for ((i = 0; i < limit * 10; i++)); do
        id=$(xdotool search --name "^$name\$" 2>/dev/null | head -1)
        if [ -n "$id" ] && xwininfo -id "$id" 2>/dev/null | grep -q 'IsViewable'; then
            echo "$id"
            return 0
        fi
        sleep 0.1
    done
    return 1
}

map_state() { xwininfo -id "$1" 2>/dev/null | sed -n 's/.*Map State: //p'; }

# Waits until the window's map state is $2 (at most 5 s).
wait_state() {
    local i
    for ((i = 0; i < 50; i++)); do
        [ "$(map_state "$1")" = "$2" ] && return 0
        sleep 0.1
    done
    return 1
}

pixel() { convert "$1" -format "%[pixel:p{$2,$3}]" info: 2>/dev/null; }
# A screenshot of the whole screen in $work/s.png.
shot() { import -window root "$work/s.png" 2>/dev/null; }

# Waits until the screen pixel at x y is (or, with "!", is not) the colour;
# the last screenshot stays in $work/s.png.
wait_pixel() { # X Y [!] COLOUR
    local x=$1 y=$2 neg= want i got
    shift 2
    [ "$1" = "!" ] && { neg=1; shift; }
    want=$1
    for ((i = 0; i < 25; i++)); do
        shot
        got=$(pixel "$work/s.png" "$x" "$y")
        if [ -n "$neg" ]; then [ "$got" != "$want" ] && return 0; else [ "$got" = "$want" ] && return 0; fi
        sleep 0.2
    done
    echo "     pixel $x,$y is $got" >&2
    return 1
}

# The leaf windows below a window, in creation order: "x y w h" (absolute).
leaf_windows() {
    xwininfo -tree -id "$1" | awk '
        /^ *0x/ {
            depth = match($0, /[^ ]/)
            if (n > 0 && depth <= last_depth && last_geom != "") print last_geom
            last_depth = depth
            last_geom = ""
            for (i = 1; i <= NF; i++)
                if ($i ~ /^[0-9]+x[0-9]+\+-?[0-9]+\+-?[0-9]+$/ && $(i+1) ~ /^\+-?[0-9]+\+-?[0-9]+$/) {
                    split($i, g, /[x+]/); split($(i+1), a, "+")
                    last_geom = a[2] " " a[3] " " g[1] " " g[2]
                }
            n++
        }
        END { if (last_geom != "") print last_geom }'
}

# Clicks the middle of the n-th (from 1) leaf window below a window.
click_leaf() {
    local win=$1 n=$2 x y w h
    read -r x y w h < <(leaf_windows "$win" | sed -n "${n}p")
    [ -n "${x:-}" ] || return 1
    xdotool mousemove $((x + w / 2)) $((y + h / 2)) click 1
}
