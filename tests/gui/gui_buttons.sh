#!/usr/bin/env bash
# Display tests of tevla's button windows: drawn icons with XPM images,
# MENU and CUSTOM windows, an arrow strip and check boxes, pointer presses
# with xdotool, host commands from the simulated host zeltsim, and pixels
# read from screenshots (kept in the artefact directory).
#
# usage: gui_buttons.sh TEVLA ZELTSIM ARTEFACT_DIR
set -u
tevla=$(realpath "$1") zeltsim=$(realpath "$2") art=$3
mkdir -p "$art"
work=$(mktemp -d /tmp/gui_buttons.XXXXXX)
. "$(dirname "$0")/gui_lib.sh"

count() { grep -cF -- "$2" "$1" 2>/dev/null; }
wait_for_text_count() { # FILE PATTERN N: at least N lines, at most 5 s
    local i
    for ((i = 0; i < 100; i++)); do
        [ "$(count "$1" "$2")" -ge "$3" ] && return 0
        sleep 0.05
    done
    return 1
}

leaf() { leaf_windows "$1" | sed -n "${2}p"; }
click_at() { xdotool mousemove "$1" "$2" click 1; }

LIGHT="srgb(251,251,251)"   # bottomShadow of LightGray: lit edges
DARK="srgb(131,131,131)"    # topShadow of LightGray: shaded edges, masked dots
GREEN="srgb(0,255,0)"       # the open mark
RED="srgb(255,0,0)"         # the check mark

# ------------------------------------------------------------ the display
start_xvfb 1024x768x24

# ------------------------------------------------------------ the trees
sys=$work/sys usr=$work/usr exp=$work/exp
mkdir -p "$sys/tevla/adm" "$sys/tevla/templates" "$usr/tevla/templates" "$usr/tevla/def" "$exp"
t=$usr/tevla/templates
# Images as ImageMagick writes them (the blank key is an ordinary colour,
# "None" is transparent), and one hand-written XPM2 file.
convert -size 40x40 xc:none -fill navy -draw "rectangle 4,4 35,35" -fill yellow -draw "circle 20,20 20,10" "$t/acquire.xpm"
convert -size 40x40 gradient:red-yellow -fill black -draw "line 0,39 39,0" "$t/process.xpm"
convert -size 40x40 xc:white -fill green -draw "polygon 5,35 20,5 35,35" "$t/proton.xpm"
convert -size 40x40 xc:white -fill purple -draw "circle 20,20 20,5" "$t/carbon.xpm"
convert -size 40x40 xc:lightblue -fill red -draw "rectangle 10,10 30,30" "$t/go.xpm"
convert -size 40x40 xc:orange -fill black -draw "rectangle 15,5 25,35" "$t/custom.xpm"
convert -size 40x40 xc:pink -fill maroon -draw "line 5,5 35,35" -draw "line 5,35 35,5" "$t/exit.xpm"
convert -size 20x20 xc:skyblue -fill navy -draw "rectangle 5,5 14,14" "$t/twod.xpm"
{
    echo '! XPM2'
    echo '8 8 4 1'
    echo '  c None'
    echo 'b c #0000FF'
    echo 'w c white'
    echo 'x c nosuchcolour'
    for r in 1 2 3 4 5 6 7; do echo 'bbwwwwbb'; done
    echo 'xxxxxxxx'   # a colour the server cannot parse: the background
} >"$t/help.xpm"
cat >"$t/tevla_defaults" <<'EOF'
! A routine user's buttons: an acquisition menu with a nested 2D menu,
! processing, the custom window of the experiment, go, help and exit.
Tevla*Main*title: Tevla buttons
Tevla*helpWindow*show: no
Tevla*acquire.icon: acquire.xpm
Tevla*acquire.action: MENU
Tevla*acquire.updown: yes
Tevla*acquire.help: Acquisition set-ups
Tevla*acquire*proton.icon: proton.xpm
Tevla*acquire*proton.action: ACQUIRE
Tevla*acquire*proton.def: proton.def
Tevla*acquire*carbon.icon: carbon.xpm
Tevla*acquire*carbon.action: ZELTEXEC
Tevla*acquire*carbon.exec: carbon_setup
Tevla*acquire*twod.icon: twod.xpm
Tevla*twod.openAction: ZELTEXEC(twod_opened)
Tevla*twod.closeAction: ZELTEXEC(twod_closed)
Tevla*acquire*twod.action: MENU
Tevla*acquire*twod*cosy.icon: carbon.xpm
Tevla*acquire*twod*cosy.action: ZELTEXEC
Tevla*acquire*twod*cosy.exec: cosy_setup
Tevla*acquire*twod*icon*orientation: horizontal
Tevla*twod*geometry: +600+100
Tevla*process.icon: process.xpm
Tevla*process.action: ZELTEXEC
Tevla*process.exec: wft dssh
Tevla*custom.icon: custom.xpm
Tevla*custom.action: CUSTOM
Tevla*custom*cacq.icon: proton.xpm
Tevla*custom*cacq.action: ACQUIRE
Tevla*custom*cproc.icon: process.xpm
Tevla*custom*cproc.action: PROCESS
Tevla*custom*geometry: +300+400
Tevla*go.icon: go.xpm
Tevla*go.action: GO
Tevla*go.goAcquire: au
Tevla*go.noAcquire: wft
Tevla*help.icon: help.xpm
Tevla*help.action: HELP
Tevla*exit.icon: exit.xpm
Tevla*exit.action: EXIT
Tevla*noimage.icon: missing.xpm
Tevla*noimage.action: ZELTEXEC
Tevla*noimage.exec: noimage
EOF
printf 'Scans {\n  label: Scans\n  input(1): 16\n  output: nt=$value(1)\n}\n' >"$usr/tevla/def/proton.def"
cp "$usr/tevla/def/proton.def" "$exp/acquire.def"
cp "$usr/tevla/def/proton.def" "$exp/process.def"
export zeltsystem=$sys zeltuser=$usr
echo "expdir $exp" >"$work/settings"

log=$work/zs.log
mkfifo "$work/ctl"
"$zeltsim" -w -i -k -c "$work/settings" -l "$log" -- "$tevla" <"$work/ctl" >"$work/zs.out" 2>"$work/zs.err" &
zs=$!
pids+=($zs)
exec 7>"$work/ctl"
send() { echo "$*" >&7; }

main=$(wait_window "Tevla buttons" 15)
check "main window mapped" test -n "$main"
if [ -z "$main" ]; then echo "$pass passed, $fail failed"; exit 1; fi
wait_for_text "$log" "connect: unix" 5
# Icon k of the main window is leaf 2k - 1, its strip leaf 2k.
icon() { leaf "$main" $((2 * $1 - 1)); }
strip() { leaf "$main" $((2 * $1)); }
read -r ax ay aw ah < <(icon 1)
check "icons are the images plus 4 (got ${aw}x${ah})" test "$aw" = 44 -a "$ah" = 44
sleep 0.3
wait_pixel $((ax + 2 + 20)) $((ay + 2 + 20)) "srgb(255,255,0)"
cp "$work/s.png" "$art/buttons-main.png"
s=$art/buttons-main.png
check "image: acquire's yellow centre" test "$(pixel "$s" $((ax + 22)) $((ay + 22)))" = "srgb(255,255,0)"
check "image: transparent corner shows the background" test "$(pixel "$s" $((ax + 3)) $((ay + 3)))" = "srgb(211,211,211)"
check "bevel: top left lit" test "$(pixel "$s" "$ax" "$ay")" = "$LIGHT" -a "$(pixel "$s" $((ax + 1)) $((ay + 20)))" = "$LIGHT"
check "bevel: bottom right shaded" test "$(pixel "$s" $((ax + aw - 1)) $((ay + ah - 1)))" = "$DARK" -a "$(pixel "$s" $((ax + aw - 2)) $((ay + 20)))" = "$DARK"
read -r cx cy cw ch < <(icon 3)
read -r gx gy gw gh < <(icon 4)
check "CUSTOM masked before an experiment: dot at (5, 5)" test "$(pixel "$s" $((cx + 5)) $((cy + 5)))" = "$DARK"
check "CUSTOM masked: image between the dots" test "$(pixel "$s" $((cx + 8)) $((cy + 8)))" = "srgb(255,165,0)"
check "GO masked before an experiment" test "$(pixel "$s" $((gx + 5)) $((gy + 5)))" = "$DARK"
read -r hx hy hw hh < <(icon 5)
check "XPM2 image scaled 8 to 40: blue columns 0 to 9" test "$(pixel "$s" $((hx + 2 + 9)) $((hy + 10)))" = "srgb(0,0,255)" -a "$(pixel "$s" $((hx + 2 + 10)) $((hy + 10)))" = "srgb(255,255,255)"
check "unparseable colour shows the background" test "$(pixel "$s" $((hx + 20)) $((hy + 2 + 38)))" = "srgb(211,211,211)"
read -r nx ny nw nh < <(icon 7)
check "icon without readable image: drawn with its name (black text)" \
    bash -c "convert '$s' -crop ${nw}x${nh}+$nx+$ny -format '%[fx:minima.r]' info: | grep -qx 0"

# GO before "setexp" does nothing.
n4=$(count "$log" "SYNCFUNC', 4,")
click_at $((gx + 22)) $((gy + 22))
sleep 1
check "GO before setexp: nothing sent" test "$(count "$log" "SYNCFUNC', 4,")" = "$n4" -a "$(count "$log" "SYNCFUNC', 9,")" = 0

# ------------------------------------------------------------ MENU window
click_at $((ax + 22)) $((ay + 22))
menu=$(wait_window acquire 15)
check "MENU icon opens the acquire window" test -n "$menu"
check "open mark: green 6x6 at (4, 4)" wait_pixel $((ax + 4)) $((ay + 4)) "$GREEN"
s=$work/s.png
check "open mark: (9, 9) green, (10, 10) not" test "$(pixel "$s" $((ax + 9)) $((ay + 9)))" = "$GREEN" -a "$(pixel "$s" $((ax + 10)) $((ay + 10)))" != "$GREEN"
mgeom=$(xwininfo -id "$menu" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF} END{print "+" x "+" y}')
check "MENU window at the default +300+100 (got $mgeom)" test "$mgeom" = "+300+100"
cp "$s" "$art/buttons-menu.png"
# Leaves of the menu window: proton, carbon, twod, then Close.
nmac=$(count "$log" "recv: macrold(")
click_leaf "$menu" 2
check "ZELTEXEC icon: request 4" wait_for_text "$log" "SYNCFUNC', 4," 5
check "ZELTEXEC icon: eou_rt handed over with macrold" wait_for_text "$log" "macrold('$exp/eou_rt'):\$dum eou_rt" 5
check "ZELTEXEC icon: the text of eou_rt" wait_for_text "$log" "macro| carbon_setup" 5
check "ZELTEXEC icon: purged and deleted" wait_for_text "$log" "purge('eou_rt') delete('$exp/eou_rt')" 5

click_leaf "$menu" 3
twod=$(wait_window twod 15)
check "nested MENU opens its own window" test -n "$twod"
if [ -n "$twod" ]; then
    check "mapping the window runs its icon's openAction" wait_for_text "$log" "macro| twod_opened" 5
    click_leaf "$twod" 1
    check "nested ZELTEXEC runs" wait_for_text "$log" "macro| cosy_setup" 5
    click_leaf "$twod" 2
    check "Close of the nested window" wait_state "$twod" IsUnMapped
    check "unmapping runs its icon's closeAction" wait_for_text "$log" "macro| twod_closed" 5
fi
click_leaf "$menu" 4
check "Close button pops the MENU window down" wait_state "$menu" IsUnMapped
check "open mark gone when the window closed" wait_pixel $((ax + 5)) $((ay + 5)) ! "$GREEN"

# ------------------------------------------------------------ arrow strip
read -r sx sy sw sh < <(strip 1)
check "strip of 16 pixels below the icon" test "$sy" = $((ay + ah)) -a "$sh" = 16
shot
bx0=$((sx + (sw - 16) / 2 + 3))
check "arrow points down while closed: lit base line at y 4" test "$(pixel "$work/s.png" "$bx0" $((sy + 4)))" = "$LIGHT"
click_at $((sx + sw / 2)) $((sy + 8))
# The compact copy below the strip: proton's green triangle.
check "arrow opens the compact window below the strip" wait_pixel $((sx + 4 + 22)) $((sy + 16 + 4 + 27)) "srgb(0,128,0)"
check "arrow points up while open: no base line at y 4" test "$(pixel "$work/s.png" "$bx0" $((sy + 4)))" = "srgb(211,211,211)"
cp "$work/s.png" "$art/buttons-compact.png"
click_at $((sx + sw / 2)) $((sy + 8))
check "arrow again closes the compact window" wait_pixel $((sx + 4 + 22)) $((sy + 16 + 4 + 27)) ! "srgb(0,128,0)"

# ------------------------------------------------------------ MASK, UNMASK
read -r ex ey ew eh < <(icon 6)
send mask exit
check "host mask: dots over the exit icon" wait_pixel $((ex + 5)) $((ey + 5)) "$DARK"
cp "$work/s.png" "$art/buttons-masked.png"
n4=$(count "$log" "SYNCFUNC', 4,")
click_at $((ex + 22)) $((ey + 22))
sleep 0.5
check "masked icon does not react" test -z "$(wait_window Notice 1)"
send unmask exit
check "host unmask: the image again" wait_pixel $((ex + 5)) $((ey + 5)) "srgb(255,192,203)"

# ------------------------------------------------------------ press released outside
read -r px py pw ph < <(icon 2)
n4=$(count "$log" "SYNCFUNC', 4,")
xdotool mousemove $((px + 22)) $((py + 22)) mousedown 1
check "press draws the border sunken" wait_pixel "$px" "$py" "$DARK"
xdotool mousemove 900 700 mouseup 1
check "release outside: border raised again" wait_pixel "$px" "$py" "$LIGHT"
sleep 0.5
check "release outside the icon runs nothing" test "$(count "$log" "SYNCFUNC', 4,")" = "$n4"

# ------------------------------------------------------------ experiment, CUSTOM, GO
send setexp "$exp"
check "setexp: CUSTOM unmasked" wait_pixel $((cx + 5)) $((cy + 5)) "srgb(255,165,0)"
check "setexp: GO unmasked" wait_pixel $((gx + 5)) $((gy + 5)) "srgb(173,216,230)"
click_at $((cx + 22)) $((cy + 22))
custom=$(wait_window custom 15)
check "CUSTOM icon opens the custom window" test -n "$custom"
if [ -n "$custom" ]; then
    # Leaves: cacq, its check box strip, cproc, its strip, Close.
    read -r kx ky kw kh < <(leaf "$custom" 2)
    L=$kh
    bx=$((kx + 3)) by=$((ky + (L + 16) / 2))
    # The fifth line of the check mark ends at the box's upper right.
    check "check box: red check mark of a selected icon" wait_pixel $((bx + 6)) $((by - 1)) "$RED"
    check "check mark: first line through (x+3, y-4)" test "$(pixel "$work/s.png" $((bx + 3)) $((by - 4)))" = "$RED"
    cp "$work/s.png" "$art/buttons-custom.png"

    n9=$(count "$log" "SYNCFUNC', 9,")
    click_at $((gx + 22)) $((gy + 22))
    check "GO: console asked (acquisition wanted)" wait_for_text "$log" "SYNCFUNC', 9," 5
    check "GO: eou_go from goAcquire" wait_for_text "$log" "macro| au" 5
    check "GO stays down while the experiment runs" wait_pixel "$gx" "$gy" "$DARK"
    cp "$work/s.png" "$art/buttons-go.png"
    send acqdone
    check "acqdone releases GO" wait_pixel "$gx" "$gy" "$LIGHT"

    click_at $((bx + 8)) $((by - 8))
    check "check box click clears the mark" wait_pixel $((bx + 6)) $((by - 1)) ! "$RED"
    n9=$(count "$log" "SYNCFUNC', 9,")
    click_at $((gx + 22)) $((gy + 22))
    check "GO without the acquisition selected: eou_go from noAcquire" wait_for_text "$log" "macro| wft" 5
    check "GO without acquisition: no console query" test "$(count "$log" "SYNCFUNC', 9,")" = "$n9"
    send acqdone
    send close custom
    check "close custom: its window goes" wait_state "$custom" IsUnMapped
    send readdefandopen "$exp"
    check "readdefandopen: the custom window opens again" wait_state "$custom" IsViewable
fi
n4=$(count "$log" "SYNCFUNC', 4,")
send opendef proton.def Proton
check "opendef: the panel asks for the experiment directory" wait_for_text_count "$log" "SYNCFUNC', 4," $((n4 + 1))

# ------------------------------------------------------------ host commands on icons
send 'exec "OPEN(acquire) ZELTEXEC(echo) BOGUS SHOW(nothing"'
check "exec: OPEN maps the MENU window" wait_state "$menu" IsViewable
check "exec: ZELTEXEC runs" wait_for_text "$log" "macro| echo" 5
send close acquire
check "close with a name: the window goes" wait_state "$menu" IsUnMapped
send select process
check "select: the icon's action runs" wait_for_text "$log" "macro| wft dssh" 5
send close
check "close without names: the main window goes" wait_state "$main" IsUnMapped
send up
check "up: the main window again" wait_state "$main" IsViewable
shot
cp "$work/s.png" "$art/buttons-end.png"

send exit
exec 7>&-
wait "$zs" 2>/dev/null
check "exit: status 0" wait_for_text "$log" "front end exited with status 0" 5
cp "$log" "$art/zeltsim-buttons.log"
grep -v '^$' "$work/zs.err" | grep -v "^tevla: .*missing.xpm" | head -5 >"$work/errs"
check "no errors from the front end" test ! -s "$work/errs"
[ -s "$work/errs" ] && cat "$work/errs"

echo "$pass passed, $fail failed"
[ "$fail" = 0 ]
