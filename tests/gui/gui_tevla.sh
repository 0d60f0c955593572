#!/usr/bin/env bash
# Display tests of tevla: a private Xvfb, the simulated host zeltsim, xdotool
# for the pointer and ImageMagick's import for screenshots (kept in the
# artefact directory for a reviewer).
#
# usage: gui_tevla.sh TEVLA ZELTSIM NOTICE_PROBE ARTEFACT_DIR [OL_PROBE]
set -u
tevla=$(realpath "$1") zeltsim=$(realpath "$2") probe=$(realpath "$3") art=$4
olprobe=${5:+$(realpath "$5")}
dialog=$(dirname "$tevla")/dialog
mkdir -p "$art"
work=$(mktemp -d /tmp/gui_tevla.XXXXXX)
. "$(dirname "$0")/gui_lib.sh"

# ------------------------------------------------------------ the display
start_xvfb 1024x768x24

# ------------------------------------------------------------ the trees
sys=$work/sys usr=$work/usr
mkdir -p "$sys/tevla/adm" "$sys/tevla/templates" "$usr/tevla/templates" "$usr/templates"
cat >"$usr/tevla/templates/tevla_defaults" <<'EOF'
! the display test's buttons
Tevla*Main*title: Tevla test
Tevla*acquire.icon: acquire.xpm
Tevla*acquire.action: MENU
Tevla*acquire*proton.icon: proton.xpm
Tevla*acquire*proton.action: ACQUIRE
Tevla*process.icon: process.xpm
Tevla*process.action: ZELTEXEC
Tevla*process.exec: wft dssh
Tevla*process.help: Transform the data\nand show the spectrum
Tevla*help.icon: help.xpm
Tevla*help.action: HELP
Tevla*exit.icon: exit.xpm
Tevla*exit.action: EXIT
Tevla*exit.help: Leave tevla
Tevla*helpWindow*timer: 300
EOF
cat >"$usr/templates/scan.def" <<'EOF'
Scans {
  label: Number of scans
  input(1): 16
  output: nt=$value(1)
}
Solvent {
  label: Solvent
  menu(1): CDCl3, D2O, "DMSO d6"
}
EOF
: >"$usr/templates/empty.def"
export zeltsystem=$sys zeltuser=$usr

# ------------------------------------------------------------ button mode
log=$work/zs1.log
mkfifo "$work/ctl1"
"$zeltsim" -w -i -k -l "$log" -- "$tevla" <"$work/ctl1" >"$work/zs1.out" 2>"$work/zs1.err" &
zs=$!
pids+=($zs)
exec 7>"$work/ctl1"
send() { echo "$*" >&7; }

main=$(wait_first_window "Tevla test" 15)
check "button mode: main window mapped" test -n "$main"
check "button mode: connected to the host" wait_for_text "$log" "connect: unix" 5
if [ -n "$main" ]; then
    sleep 0.3
    import -window root "$art/tevla-main.png"
    # Placed over the host's main window, down to its second window.
    geom=$(xwininfo -id "$main" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF} /Width/{w=$NF} /Height/{h=$NF} END{print w "x" h "+" x "+" y}')
    check "button mode: placement from -M and -O is 640x120+0+0 (got $geom)" test "$geom" = "640x120+0+0"
    check "button mode: background is LightGray" test "$(pixel "$art/tevla-main.png" 600 100)" = "srgb(211,211,211)"
    decor=$(xprop -id "$main" _OL_DECOR_DEL)
    check "button mode: _OL_DECOR_DEL holds _OL_DECOR_HEADER" grep -q '_OL_DECOR_HEADER' <<<"$decor"

    send close
    check "host close: main window unmapped" wait_state "$main" IsUnMapped
    send updown
    check "host updown: main window mapped again" wait_state "$main" IsViewable
    send down
    check "host down: the host's window is raised over the front end" wait_pixel 600 100 ! "srgb(211,211,211)"
    send up
    check "host up: the front end is on top again" wait_pixel 600 100 "srgb(211,211,211)"

    # ZELTEXEC icon: request 4, then the macro eou_rt is handed over.
    click_leaf "$main" 2
    check "process icon: request 4 sent" wait_for_text "$log" "SYNCFUNC', 4," 5
    check "process icon: macro handed over" wait_for_text "$log" "macro| wft dssh" 5

    # The help icon asks the host for its manual page through a macro.
    click_leaf "$main" 3
    check "help icon: macro man('tevla') handed over" wait_for_text "$log" "macro| man('tevla')" 5

    # The help tip of the process icon.
    read -r bx by bw bh < <(leaf_windows "$main" | sed -n 2p)
    px=$((bx + bw / 2)) py=$((by + bh / 2))
    xdotool mousemove 900 700
    sleep 0.2
    xdotool mousemove "$px" "$py"
    check "help tip shown below right of the pointer" wait_pixel $((px + 4)) $((py + 17)) "srgb(255,255,255)"
    import -window root "$art/tevla-helptip.png"
    xdotool mousemove 900 700
    sleep 0.3

    # Garbage on the input pipe never brings the program down.
    send 'raw \e'
    send 'raw x'
    send 'raw \eC1 ,"nosuchkeyword"\n'
    send "raw \\eC1 ,\"$(head -c 300 /dev/zero | tr '\0' 'g')\"\\n"
    send "raw $(head -c 300 /dev/zero | tr '\0' 'r')\\n"
    send 'raw \eC9 ,"mask" ,"a" ,"b" ,"c" ,"d" ,"e" ,"f" ,"g" ,"h" ,"i" ,"j"\n'
    send 'raw \eC2 ,"opendef"\n'
    send 'raw \eC\n'
    send 'raw 12'
    send close
    check "garbage on the pipe: commands after it still work" wait_state "$main" IsUnMapped
    send up
    check "garbage on the pipe: main window up again" wait_state "$main" IsViewable
    check "garbage on the pipe: still running" kill -0 "$zs"

    # The exit question, answered with Yes.
    click_leaf "$main" 4
    notice=$(wait_window "Notice" 15)
    check "exit icon: question shown" test -n "$notice"
    if [ -n "$notice" ]; then
        sleep 0.3
        import -window root "$art/tevla-exit-question.png"
        # Leaves: the message, then Yes, Ok, No; Ok is unmapped now.
        click_leaf "$notice" 2
        check "exit answered Yes: request 2 sent" wait_for_text "$log" "SYNCFUNC', 2," 5
        check "exit answered Yes: front end exits with status 0" wait_for_text "$log" "front end exited with status 0" 5
    fi
fi
exec 7>&-
wait "$zs" 2>/dev/null
cp "$log" "$art/zeltsim-button-mode.log"

# ------------------------------------------------------------ tips off
# "show" of the help window set to 1 (not a truth value) turns tips off.
quiet=$work/quiet
mkdir -p "$quiet/tevla/templates"
sed 's/^Tevla\*helpWindow\*timer: 300$/Tevla*helpWindow*timer: 300\nTevla*helpWindow*show: 1/' \
    "$usr/tevla/templates/tevla_defaults" >"$quiet/tevla/templates/tevla_defaults"
log=$work/zs7.log
mkfifo "$work/ctl7"
zeltuser=$quiet "$zeltsim" -w -i -l "$log" -- "$tevla" <"$work/ctl7" >/dev/null 2>&1 &
zs=$!
pids+=($zs)
exec 7>"$work/ctl7"
main=$(wait_first_window "Tevla test" 15)
if [ -n "$main" ]; then
    read -r bx by bw bh < <(leaf_windows "$main" | sed -n 2p)
    px=$((bx + bw / 2)) py=$((by + bh / 2))
    xdotool mousemove 900 700
    sleep 0.2
    xdotool mousemove "$px" "$py"
    sleep 1
    import -window root "$work/quiet.png"
    check "help tips off: no tip after the delay" test "$(pixel "$work/quiet.png" $((px + 4)) $((py + 17)))" != "srgb(255,255,255)"
    xdotool mousemove 900 700
else
    bad "help tips off: main window mapped"
fi
send exit
exec 7>&-
wait "$zs" 2>/dev/null

# ------------------------------------------------------------ fixed size
# A main window that is not resizable ignores the placement from -M: with
# no geometry resource it sits at +0+0 in its own size.
fixed=$work/fixed
mkdir -p "$fixed/tevla/templates"
{ cat "$usr/tevla/templates/tevla_defaults"; echo 'Tevla*icon*resizeable: no'; } \
    >"$fixed/tevla/templates/tevla_defaults"
log=$work/zs8.log
zeltuser=$fixed "$zeltsim" -w -l "$log" -e 'sleep 2500' -e exit -- "$tevla" >/dev/null 2>&1 &
zs=$!
pids+=($zs)
main=$(wait_first_window "Tevla test" 15)
if [ -n "$main" ]; then
    geom=$(xwininfo -id "$main" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF} /Width/{w=$NF} END{print w "+" x "+" y}')
    check "not resizable: at +0+0 in its own width, not the host's 640 (got $geom)" \
        test "${geom#*+}" = "0+0" -a "${geom%%+*}" != 640
else
    bad "not resizable: main window mapped"
fi
wait "$zs"
check "not resizable: host exit, status 0" grep -qF "front end exited with status 0" "$log"

# ------------------------------------------------------------ host "exit"
# (Over TCP on the loopback this time.)
log=$work/zs2.log
"$zeltsim" -t 0 -T -l "$log" -e 'sleep 500' -e exit -- "$tevla" >/dev/null 2>&1 &
zs=$!
pids+=($zs)
wait "$zs"
st=$?
check "host exit: status 0" test "$st" = 0
check "host exit: request 2 sent first" grep -qF "tevla('SYNCFUNC', 2," "$log"
check "host channel over TCP: connected" grep -qF "connect: tcp" "$log"

# ------------------------------------------------------------ a long name
# The invocation name names the host's macro; it is cut at 11 characters.
ln -s "$tevla" "$work/tevla_with_a_long_name"
log=$work/zs6.log
"$zeltsim" -l "$log" -e 'sleep 300' -e exit -- "$work/tevla_with_a_long_name" >/dev/null 2>&1 &
zs=$!
pids+=($zs)
wait "$zs"
check "long invocation name: cut at 11 characters in requests" grep -qF "recv: tevla_with_('SYNCFUNC', 2," "$log"

# ------------------------------------------------------------ attached by hand
# tevla started by hand reads the host's FIFO; when the host ends without
# "exit", the pipe closes and the front end leaves too.
log=$work/zs5.log
"$zeltsim" -l "$log" -p "$work/fifo" -s "$work/host.sock" -e 'sleep 1000' -e updown -e 'sleep 500' -e quit \
    >"$work/zs5.out" 2>&1 &
zs=$!
pids+=($zs)
for ((i = 0; i < 50; i++)); do [ -p "$work/fifo" ] && break; sleep 0.1; done
"$tevla" -I3 "-hunix:$work/host.sock" 3<"$work/fifo" >/dev/null 2>&1 &
fe=$!
pids+=($fe)
check "attached by hand: the front end connects" wait_for_text "$log" "connect: unix" 10
for ((i = 0; i < 100; i++)); do kill -0 "$fe" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$fe" 2>/dev/null; then
    bad "host gone: the front end leaves"
else
    wait "$fe"
    check "host gone: the front end leaves with status 0" test $? = 0
fi
wait "$zs" 2>/dev/null

# ------------------------------------------------------------ dialog mode
log=$work/zs3.log
"$zeltsim" -l "$log" -e 'sleep 1500' -e exit -- "$dialog" -Q scan.def -x 50 -y 300 >/dev/null 2>&1 &
zs=$!
pids+=($zs)
win=$(wait_first_window "scan" 10)
check "dialog mode: panel window titled by the definition" test -n "$win"
[ -n "$win" ] && import -window root "$art/dialog-panel.png"
wait "$zs"
check "dialog mode: host exit leaves with status 0" grep -qF "front end exited with status 0" "$log"
check "dialog mode: request 2 on the library channel" grep -qF "dialog('SYNCFUNC', 2," "$log"

log=$work/zs4.log
"$zeltsim" -l "$log" -e 'sleep 800' -e exit -- "$dialog" -W -Q scan.def >/dev/null 2>&1 &
zs=$!
pids+=($zs)
wait "$zs"
check "dialog mode -W: request 2 as a field list on the pipe" grep -qF 'recv pipe: 3 ,"dialog" ,"SYNCFUNC" ,"2"' "$log"
check "dialog mode -W: status 0" grep -qF "front end exited with status 0" "$log"

# ------------------------------------------------------------ start-up failures
run_case() { # NAME STATUS STREAM MESSAGE -- COMMAND...
    local name=$1 want_st=$2 stream=$3 msg=$4
    shift 5
    "$@" >"$work/out" 2>"$work/err" </dev/null &
    local p=$!
    pids+=($p)
    local i
    for ((i = 0; i < 100; i++)); do
        kill -0 "$p" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$p" 2>/dev/null; then
        kill "$p"
        wait "$p" 2>/dev/null
        bad "$name: still running"
        return
    fi
    wait "$p"
    local st=$?
    local got
    got=$(cat "$work/$stream")
    if [ "$st" = "$want_st" ] && [ "$got" = "$(printf '%b' "$msg")" ]; then
        ok "$name"
    else
        bad "$name: status $st, $stream '$got'"
    fi
}
long=$(head -c 96 /dev/zero | tr '\0' 'd')
empty=$work/empty
mkdir -p "$empty/tevla/templates"
printf 'Tevla*Main*title: no icons here\n' >"$empty/tevla/templates/tevla_defaults"
run_case "zeltsystem too long" 1 out "Error:value of environment variable 'zeltsystem' too long" -- \
    env zeltsystem="/$long" zeltuser="$usr" "$tevla"
run_case "zeltuser missing" 1 out "Error: environment variable 'zeltuser' missing" -- \
    env -u zeltuser zeltsystem="$sys" "$tevla"
run_case "zeltuser too long" 1 out "Error:value of environment variable 'zeltuser' too long" -- \
    env zeltsystem="$sys" zeltuser="/$long" "$tevla"
run_case "no tevla_defaults" 0 err "Tevla error: could not find file tevla_defaults." -- \
    env zeltsystem="$work/none" zeltuser="$work/none" "$tevla"
run_case "icon tree without root" 0 err " Tevla error: don't know how to build tvela.\n  Check file tvela_defaults." -- \
    env zeltsystem="$work/none" zeltuser="$empty" "$tevla"
run_case "dialog without -Q" 0 out "" -- "$dialog" -W
run_case "dialog with a missing definition" 0 out "" -- "$dialog" -Q nosuch.def
run_case "dialog with a definition without rows" 0 out "" -- "$dialog" -Q empty.def

# ------------------------------------------------------------ console notices
for status in -1 1 2 none; do
    "$probe" "$status" >"$work/probe.out" 2>&1 &
    p=$!
    pids+=($p)
    notice=$(wait_window "Notice" 15)
    if [ -z "$notice" ]; then
        bad "console status $status: notice shown"
        continue
    fi
    ok "console status $status: notice shown"
    sleep 0.2
    [ "$status" = -1 ] && import -window root "$art/notice-console-not-ready.png"
    # Leaves: the message, then Yes, Ok, No; only Ok is mapped. On a loaded
    # machine the notice may still be laid out: try the click a few times.
    for ((try = 0; try < 4; try++)); do
        click_leaf "$notice" 3 || true
        for ((i = 0; i < 20; i++)); do
            kill -0 "$p" 2>/dev/null || break 2
            grep -q "notice closed" "$work/probe.out" && break 2
            sleep 0.1
        done
    done
    for ((i = 0; i < 30; i++)); do
        kill -0 "$p" 2>/dev/null || break
        sleep 0.1
    done
    check "console status $status: Ok closes the notice" grep -q "notice closed" "$work/probe.out"
    kill "$p" 2>/dev/null
    wait "$p" 2>/dev/null
done

# ------------------------------------------------------------ the OPEN LOOK layer
if [ -n "$olprobe" ]; then
    "$olprobe" >"$work/ol.out" 2>&1 &
    p=$!
    pids+=($p)
    olwin=$(wait_first_window "ol probe" 30)
    # The probe prints its text checks once its window is up; give it time on a loaded machine.
    wait_for_text "$work/ol.out" "cleared:" 30 || true
    check "OPEN LOOK layer: text field insert and read" grep -qx "field: abcdef" "$work/ol.out"
    edit_read=$(sed -n '/^edit:/,/^cleared:/p' "$work/ol.out" | tr '\n' '|')
    check "OPEN LOOK layer: text editor insert, read and clear" \
        test "$edit_read" = "edit: line one|line two|cleared: ''|"
    if [ -n "$olwin" ]; then
        check "OPEN LOOK layer: no title header (_OL_DECOR_DEL)" grep -q '_OL_DECOR_HEADER' <<<"$(xprop -id "$olwin" _OL_DECOR_DEL)"
        sleep 0.3
        import -window root "$art/ol-controls.png"
        # Fixed layout at +0+0: the third exclusive, the check box, Quit.
        xdotool mousemove 116 155 click 1
        check "OPEN LOOK layer: exclusives report the choice" wait_for_text "$work/ol.out" "exclusive 2" 10
        xdotool mousemove 12 226 click 1
        check "OPEN LOOK layer: check box reports its state" wait_for_text "$work/ol.out" "check 0" 10
        xdotool mousemove 37 376 click 1
        check "OPEN LOOK layer: oblong button runs its callback" wait_for_text "$work/ol.out" "quit" 10
    else
        bad "OPEN LOOK layer: probe window mapped"
    fi
    kill "$p" 2>/dev/null
    wait "$p" 2>/dev/null
fi

echo "$pass passed, $fail failed"
[ "$fail" -eq 0 ]
