#!/usr/bin/env bash
# Display tests of the parameter panels: a private Xvfb, the simulated host
# zeltsim, xdotool for the pointer and keyboard, ImageMagick's import for
# screenshots (kept in the artefact directory for a reviewer).
#
# usage: gui_panels.sh TEVLA ZELTSIM ARTEFACT_DIR
set -u
tevla=$(realpath "$1") zeltsim=$(realpath "$2") art=$3
dialog=$(dirname "$tevla")/dialog
mkdir -p "$art"
work=$(mktemp -d /tmp/gui_panels.XXXXXX)
. "$(dirname "$0")/gui_lib.sh"
me=$(id -un)

# Run by the shared cleanup on exit: what the panels leave in /tmp.
cleanup_extra() {
    rm -f /tmp/"$me"gpstart*rt* /tmp/"$me"gppanel*rt*
}

# Counts lines holding the pattern.
count_text() { grep -cF -- "$2" "$1" 2>/dev/null; }
# Waits until the count of lines holding the pattern exceeds $3.
wait_count_above() {
    local file=$1 pattern=$2 n=$3 i
    for ((i = 0; i < 200; i++)); do
        [ "$(count_text "$file" "$pattern")" -gt "$n" ] && return 0
        sleep 0.05
    done
    return 1
}

wait_gone() {
    local id=$1 i
    for ((i = 0; i < 50; i++)); do
        xwininfo -id "$id" 2>/dev/null | grep -q 'IsViewable' || return 0
        sleep 0.1
    done
    return 1
}

position() { xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF} END{print x "," y}'; }
height_of() { xwininfo -id "$1" | awk '/Height:/{print $NF}'; }

# Middle of the n-th leaf (from 1).
leaf_xy() {
    local x y w h
    read -r x y w h < <(leaf_windows "$1" | sed -n "$2p")
    [ -n "${x:-}" ] || return 1
    echo "$((x + w / 2)) $((y + h / 2))"
}

# ------------------------------------------------------------ the display
start_xvfb 1280x1024x24

# ------------------------------------------------------------ the trees
sys=$work/sys usr=$work/usr exp=$work/exp data=$work/data/std1h.fid
mkdir -p "$sys/tevla/adm" "$sys/user_templates" "$usr/tevla/templates" "$usr/tevla/def" "$usr/templates" "$exp" "$data"
printf 'chem: %s\n' "$me" >"$sys/tevla/adm/group"
printf 'custom: yes\nsolvent_list: solvents\n' >"$sys/tevla/adm/chem.env"
printf 'macro: cdcl3\nlabel: CDCl3\nmacro: d2o\nlabel: D2O\n' >"$sys/tevla/adm/solvents"
printf 'nt 1 1 1e+09 1 0 1 1 0 1 64\n1 64\n0\nsw 1 1 1e+06 0 0 2 1 0 1 8000\n1 8000\n0\n' >"$data/procpar"
cat >"$usr/tevla/templates/tevla_defaults" <<'EOF'
Tevla*Main*title: Panel test
Tevla*debug*output*rows: 14
Tevla*panel.icon: panel.xpm
Tevla*panel.action: DEF
Tevla*panel.def: gppanel.def
Tevla*panel*geometry: +420+130
Tevla*many.icon: many.xpm
Tevla*many.action: DEF
Tevla*many.def: many.def
Tevla*nine.icon: nine.xpm
Tevla*nine.action: DEF
Tevla*nine.def: nine.def
Tevla*example.icon: example.xpm
Tevla*example.action: DEF
Tevla*example.def: example.def
Tevla*subs.icon: subs.xpm
Tevla*subs.action: DEF
Tevla*subs.def: subs.def
EOF
cat >"$usr/tevla/def/subs.def" <<'EOF'
Subs {
  label: Sub-experiment
  menu(1): SUBEXP
  menu_value(1): SUBEXP
  rtoutput(1): "sub='$menu_value(1)'"
}
EOF
cat >"$usr/tevla/def/gppanel.def" <<'EOF'
Scans {
  label(1): "Number of scans"
  input(2): 16
  help(2): "Transients to average"
  output: "nt=$input(2)"
}
Solvent {
  label: Solvent
  menu(1): CDCl3 D2O "DMSO d6"
  menu_value(1): cdcl3 d2o dmso
  rtoutput(1): "solvent='$menu_value(1)'"
  output: "solvent='$menu_value(1)'"
}
Mode {
  label: Mode
  choice(1): Normal Fast
  choice_value(1): 0 1
  rtoutput(1): "mode=$choice(1)"
  output: "mode=$choice(1)"
}
Lock {
  label: Lock
  check_button(1): "Lock on"
  check_set_rtoutput(1): "lock('on')"
  check_unset_rtoutput(1): "lock('off')"
  check_set_value(1): on
  check_unset_value(1): off
  output: "lock='$value(1)'"
}
Tools {
  label: Tools
  button(1): "Mask"
  exec(1): "MASK(Solvent)"
  button(2): "Unmask"
  exec(2): "UNMASK(Solvent)"
}
EOF
for n in 1 2 3 4 5 6 7 8 9 10; do
    printf 'Row%d {\n  label: "Row %d"\n  input(1): %d\n  output: "r%d=$input(1)"\n}\n' "$n" "$n" "$n" "$n"
done >"$usr/tevla/def/many.def"
head -45 "$usr/tevla/def/many.def" >"$usr/tevla/def/nine.def"
# The definition language's worked example.
cat >"$usr/tevla/def/example.def" <<EOF
! scans and solvent
Scans {
  parfile: $data
  label(1): "Number of scans"
  input(2): &nt
  cols(2): 8
  help(2): "Transients to average"
  output: "nt=\$input(2)"
}
Solvent {
  menu(1): SOLVENTLIST, "other"
  menu_value(1): SOLVENTMACRO "other"
  output: "solvent='\$menu_value(1)'"
}
Close {
  button(1): "Close"
  exec(1): "CLOSE"
}
EOF
cp "$usr/tevla/def/gppanel.def" "$usr/tevla/def/other.def"
printf 'expdir %s\n' "$exp" >"$work/zs.settings"
export zeltsystem=$sys zeltuser=$usr

# ------------------------------------------------------------ button mode
log=$work/zs1.log
mkfifo "$work/ctl1"
"$zeltsim" -w -i -k -c "$work/zs.settings" -l "$log" -- "$tevla" -d <"$work/ctl1" >"$work/zs1.out" 2>"$work/zs1.err" &
zs=$!
pids+=($zs)
exec 7>"$work/ctl1"
send() { echo "$*" >&7; }

main=$(wait_window "Panel test" 15)
check "button mode: main window mapped" test -n "$main"
wait_for_text "$log" "connect: unix" 5

# Opens a panel from the n-th icon of the main window; prints its id.
open_from_icon() { # N NAME
    click_leaf "$main" "$1" >/dev/null
    wait_window "$2" 10
}

panel=$(open_from_icon 1 panel)
check "icon opens its panel" test -n "$panel"
if [ -n "$panel" ]; then
    sleep 0.3
    import -window root "$art/panel-opened.png"
    check "panel placed by its geometry resource (got $(position "$panel"))" test "$(position "$panel")" = "420,130"
    # Leaves: Scans label, field; Solvent label, menu button, current;
    # Mode label, Normal, Fast; Lock label, check box; Tools label, Mask,
    # Unmask; footer; Do, Reset, Close, Preview.
    leaf_windows "$panel" >"$work/leaves"
    # The footer shows the help text of the item under the pointer.
    read -r fx fy fw fh < <(sed -n 14p "$work/leaves")
    footer_ink() { convert "$1" -crop "${fw}x${fh}+${fx}+${fy}" -format '%[fx:minima.intensity]' info:; }
    import -window root "$work/nohelp.png"
    read -r hx hy < <(leaf_xy "$panel" 2)
    xdotool mousemove "$hx" "$hy"
    sleep 0.4
    import -window root "$art/panel-footer-help.png"
    check "footer: blank, then the field's help text under the pointer" \
        awk -v a="$(footer_ink "$work/nohelp.png")" -v b="$(footer_ink "$art/panel-footer-help.png")" \
            'BEGIN { exit !(a > 0.5 && b < 0.2) }'
    xdotool mousemove 900 700
    rt0=$(count_text "$log" "eou_rt'):")
    # A menu entry: the pane opens below the button.
    read -r mx my < <(leaf_xy "$panel" 4)
    xdotool mousemove "$mx" "$my" click 1
    sleep 0.5
    import -window root "$art/panel-menu.png"
    xdotool mousemove "$mx" $((my + 44)) click 1
    check "menu entry: run-time output sent" wait_for_text "$log" "macro| solvent='d2o'" 5
    # A choice.
    click_leaf "$panel" 8
    check "choice: run-time output sent" wait_for_text "$log" "macro| mode=1" 5
    # A check button, set then unset then set.
    click_leaf "$panel" 10
    check "check button set: its run-time output" wait_for_text "$log" "macro| lock('on')" 5
    click_leaf "$panel" 10
    check "check button unset: its run-time output" wait_for_text "$log" "macro| lock('off')" 5
    click_leaf "$panel" 10
    wait_count_above "$log" "macro| lock('on')" 1
    check "every change sent its own eou_rt" test "$(count_text "$log" "eou_rt'):")" -ge $((rt0 + 5))
    # Type into the field: clear it, then " 64 ".
    click_leaf "$panel" 2
    xdotool key End BackSpace BackSpace BackSpace BackSpace
    xdotool type --delay 30 " 64 "
    sleep 0.3
    import -window root "$art/panel-edited.png"
    # Do.
    click_leaf "$panel" 15
    check "Do: macro eou_panel handed over" wait_for_text "$log" "macrold('$exp/eou_panel'):\$dum eou_panel" 5
    check "Do: purge and delete asked" wait_for_text "$log" "purge('eou_panel') delete('$exp/eou_panel')" 5
    check "Do: eou_panel holds the substituted lines" \
        test "$(cat "$exp/eou_panel" 2>/dev/null)" = "$(printf "nt=64\nsolvent='d2o'\nmode=1\nlock='on'")"
    check "Do: definition copy with the current settings" grep -qx ' input(2):  64 ' "$exp/gppanel.def"
    # Reset, then Do again: the defaults.
    click_leaf "$panel" 16
    sleep 0.3
    import -window root "$art/panel-reset.png"
    n=$(count_text "$log" "macrold('$exp/eou_panel')")
    click_leaf "$panel" 15
    wait_count_above "$log" "macrold('$exp/eou_panel')" "$n"
    sleep 0.2
    check "Reset restores the defaults" \
        test "$(cat "$exp/eou_panel" 2>/dev/null)" = "$(printf "nt=16\nsolvent='cdcl3'\nmode=0\nlock='off'")"
    # Preview: the output lines without the icon's call text.
    click_leaf "$panel" 18
    pv=$(wait_window "panel Preview" 15)
    check "Preview window shown and titled by the panel" test -n "$pv"
    if [ -n "$pv" ]; then
        # The row label's information: click "Mode".
        click_leaf "$panel" 6
        sleep 0.4
        import -window root "$art/panel-preview.png"
        # Its output area has the 14 lines of "*Tevla*debug*output*rows", the
        # item area the default 6: heights in about that ratio.
        read -r hi ho < <(leaf_windows "$pv" | awk '$3 > 300 && $4 > 50 { h[n++] = $4 } END { print h[0], h[1] }')
        check "preview: output area of 14 lines against 6 (heights $hi $ho)" \
            awk -v a="$hi" -v b="$ho" 'BEGIN { r = b / a; exit !(r > 1.9 && r < 2.4) }'
        # Clear Output empties the lower area: its middle turns to the background.
        click_leaf "$pv" "$(leaf_windows "$pv" | wc -l | awk '{print $1 - 1}')"
        sleep 0.3
        import -window root "$art/panel-preview-cleared.png"
        # Close.
        click_leaf "$pv" "$(leaf_windows "$pv" | wc -l)"
        check "preview Close pops it down" wait_gone "$pv"
    fi
    # MASK from a row's button: the Solvent row greys and sends nothing.
    click_leaf "$panel" 12
    sleep 0.4
    import -window root "$art/panel-masked.png"
    read -r lx ly lw lh < <(sed -n 3p "$work/leaves")
    convert "$art/panel-masked.png" -crop "${lw}x${lh}+${lx}+${ly}" -format '%[fx:mean]' info: >"$work/masked.min"
    convert "$art/panel-edited.png" -crop "${lw}x${lh}+${lx}+${ly}" -format '%[fx:mean]' info: >"$work/unmasked.min"
    check "MASK greys the row's label (mean $(cat "$work/unmasked.min") -> $(cat "$work/masked.min"))" \
        awk -v a="$(cat "$work/unmasked.min")" -v b="$(cat "$work/masked.min")" 'BEGIN { exit !(b > a + 0.005) }'
    xdotool mousemove "$mx" "$my" click 1
    sleep 0.5
    import -window root "$work/masked-click.png"
    check "masked row: its menu does not open" \
        test "$(pixel "$work/masked-click.png" "$mx" $((my + 44)))" = "$(pixel "$art/panel-masked.png" "$mx" $((my + 44)))"
    click_leaf "$panel" 13
    sleep 0.3
    xdotool mousemove "$mx" "$my" click 1
    sleep 0.5
    xdotool mousemove "$mx" $((my + 65)) click 1
    check "UNMASK: the menu works again" wait_for_text "$log" "macro| solvent='dmso'" 5
    # Touching the definition rebuilds the window where it stood.
    xdotool windowmove "$panel" 150 220
    sleep 0.3
    touch -d '+5 seconds' "$usr/tevla/def/gppanel.def"
    send 'exec "OPEN(panel)"'
    for ((i = 0; i < 50; i++)); do
        p2=$(wait_window panel 1) && [ "$p2" != "$panel" ] && break
        sleep 0.1
    done
    check "touched definition: a new window" test -n "$p2" -a "$p2" != "$panel"
    [ -n "$p2" ] && check "touched definition: rebuilt at the same place (got $(position "$p2"))" \
        test "$(position "$p2")" = "150,220"
    # Opened again without a change: the same window (parsed once).
    send 'exec "OPEN(panel)"'
    sleep 0.5
    check "unchanged definition: the window stays" test "$(wait_window panel 2)" = "$p2"
    # Close from the panel's button.
    click_leaf "$p2" 17
    check "Close pops the panel down" wait_gone "$p2"
else
    bad "panel tests skipped: no panel"
fi

# A panel opened by the host without an icon.
send opendef other.def Other
other=$(wait_window other.def 10)
check "opendef opens a panel without icon" test -n "$other"
[ -n "$other" ] && import -window root "$art/panel-opendef.png"

# Ten rows with nine visible: the panel scrolls and is as tall as nine rows.
nine=$(open_from_icon 3 nine)
many=$(open_from_icon 2 many)
if [ -n "$nine" ] && [ -n "$many" ]; then
    h9=$(height_of "$nine") h10=$(height_of "$many")
    check "10 rows, 9 visible: no taller than 9 rows and the scroll frame (heights $h9 $h10)" \
        test $((h10 - h9)) -lt 14
    import -window root "$art/panel-scrolled.png"
    # One step of the scroll bar moves the rows by one row: rows 2 to 8
    # before are rows 1 to 7 after, pixel for pixel.
    leaf_windows "$many" >"$work/many"
    read -r x1 y1 _ _ < <(sed -n 1p "$work/many")
    read -r _ y2 _ _ < <(sed -n 3p "$work/many")
    read -r fx _ fw _ < <(sed -n 2p "$work/many")
    pitch=$((y2 - y1)) width=$((fx + fw - x1))
    read -r sx sy sw sh < <(awk '$3 < 30 && $4 > 100' "$work/many" | head -1)
    if [ -n "${sx:-}" ] && [ "$pitch" -gt 0 ]; then
        xdotool mousemove 900 700
        sleep 0.3
        import -window root "$work/before.png"
        xdotool mousemove $((sx + sw / 2)) $((sy + sh - 6)) click 1
        xdotool mousemove 900 700
        sleep 0.5
        import -window root "$work/after.png"
        convert "$work/before.png" -crop "${width}x$((7 * pitch))+${x1}+$((y1 + pitch))" +repage "$work/b.png"
        convert "$work/after.png" -crop "${width}x$((7 * pitch))+${x1}+${y1}" +repage "$work/a.png"
        diff=$(compare -metric AE "$work/b.png" "$work/a.png" null: 2>&1)
        cp "$work/b.png" "$art/scroll-before-rows2-8.png"; cp "$work/a.png" "$art/scroll-after-rows1-7.png"
        check "scrolling: one step moves the rows by one row ($pitch pixels; $diff pixels differ)" \
            test "${diff%% *}" -lt 40
    else
        bad "scrolling: scroll bar not found"
    fi
else
    bad "scrolled panel: windows missing"
fi

# The worked example: opened, edited and sent.
ex=$(open_from_icon 4 example)
check "worked example: opened" test -n "$ex"
if [ -n "$ex" ]; then
    sleep 0.3
    import -window root "$art/panel-example.png"
    # Leaves: label, field, (Solvent: label, menu button, current), footer, Do, Reset, Close, Preview.
    read -r mx my < <(leaf_xy "$ex" 4)
    xdotool mousemove "$mx" "$my" click 1
    sleep 0.5
    xdotool mousemove "$mx" $((my + 44)) click 1   # D2O
    click_leaf "$ex" 2
    xdotool key End BackSpace BackSpace BackSpace BackSpace
    xdotool type --delay 30 "128"
    n=$(count_text "$log" "macrold('$exp/eou_example')")
    click_leaf "$ex" "$(($(leaf_windows "$ex" | wc -l) - 3))"
    wait_count_above "$log" "macrold('$exp/eou_example')" "$n"
    sleep 0.2
    check "worked example: nt from the procpar, edited, and the solvent macro sent" \
        test "$(cat "$exp/eou_example" 2>/dev/null)" = "$(printf "nt=128\nsolvent='d2o'")"
    check "worked example: the Close row is not displayed (5 rows of widgets, 4 buttons)" \
        test "$(leaf_windows "$ex" | wc -l)" = 10
fi
# A menu of the experiment's sub-experiments, refreshed when the panel is
# opened again.
mkdir -p "$exp/subexp/s1" "$exp/subexp/s2"
subs=$(open_from_icon 5 subs)
check "sub-experiment menu: opened" test -n "$subs"
if [ -n "$subs" ]; then
    read -r mx my < <(leaf_xy "$subs" 2)
    xdotool mousemove "$mx" "$my" click 1
    sleep 0.5
    xdotool mousemove "$mx" $((my + 44)) click 1
    check "sub-experiment menu: the second directory" wait_for_text "$log" "macro| sub='s2'" 5
    mkdir -p "$exp/subexp/s3"
    send 'exec "OPEN(subs)"'
    sleep 0.8
    xdotool mousemove "$mx" "$my" click 1
    sleep 0.5
    import -window root "$art/panel-subexp-menu.png"
    xdotool mousemove "$mx" $((my + 65)) click 1
    check "sub-experiment menu: rebuilt with the new directory" wait_for_text "$log" "macro| sub='s3'" 5
fi
send exit
exec 7>&-
wait "$zs" 2>/dev/null
cp "$log" "$art/zeltsim-panels.log"
cp "$work/zs1.err" "$art/zeltsim-panels.err"
check "button mode: the front end leaves with status 0" grep -qF "front end exited with status 0" "$log"

# ------------------------------------------------------------ no customisation
# Without "custom: yes" from the site, fields, menus and choices are shown
# but insensitive: the same panel, its field and choices drawn grey.
if [ -s "$work/leaves" ]; then
    mkdir -p "$work/sys0/tevla/adm"
    log=$work/zs4.log
    zeltsystem=$work/sys0 "$zeltsim" -w -k -c "$work/zs.settings" -l "$log" -e 'exec "OPEN(panel)"' \
        -e 'sleep 60000' -e exit -- "$tevla" >/dev/null 2>&1 &
    zs=$!
    pids+=($zs)
    p0=$(wait_window panel 15)
    if [ -n "$p0" ]; then
        sleep 0.5
        import -window root "$art/panel-not-custom.png"
        mean_of() { # IMAGE LEAF
            local x y w h
            read -r x y w h < <(sed -n "$2p" "$work/leaves")
            convert "$1" -crop "${w}x${h}+${x}+${y}" -format '%[fx:mean]' info:
        }
        for leaf in 2 8; do
            a=$(mean_of "$art/panel-opened.png" $leaf) b=$(mean_of "$art/panel-not-custom.png" $leaf)
            check "no customisation: item $leaf insensitive (mean $a -> $b)" awk -v a="$a" -v b="$b" 'BEGIN { exit !(b > a + 0.005) }'
        done
    else
        bad "no customisation: panel opened"
    fi
    kill "$zs" 2>/dev/null
    wait "$zs" 2>/dev/null
fi

# ------------------------------------------------------------ dialog mode
cp "$usr/tevla/def/gppanel.def" "$usr/templates/gppanel.def"
log=$work/zs2.log
mkfifo "$work/ctl2"
# On a loaded machine the display may refuse a connection now and then: a
# front end that could not open it (status 1 at once) is started again.
for try in 1 2 3; do
    "$zeltsim" -i -k -c "$work/zs.settings" -l "$log" -- "$dialog" -d -Q gppanel.def -x 60 -y 60 \
        <"$work/ctl2" >"$work/zs2.out" 2>&1 &
    zs=$!
    pids+=($zs)
    exec 8>"$work/ctl2"
    dlg=$(wait_window gppanel 15) && break
    cp "$work/zs2.out" "$art/dialog-start-$try.err"
    exec 8>&-
    wait "$zs" 2>/dev/null
done
check "dialog mode: panel shown" test -n "$dlg"
if [ -n "$dlg" ]; then
    sleep 0.3
    import -window root "$art/dialog-panel.png"
    leaf_windows "$dlg" >"$work/dleaves"
    nl=$(wc -l <"$work/dleaves")
    # Leaves end with the footer and Ok, Reset, Exit, Preview.
    click_leaf "$dlg" 8                 # Fast
    click_leaf "$dlg" $((nl - 3))       # Ok
    check "dialog Ok: the run-time slot file handed over" \
        wait_for_text "$log" "macro| mode=1" 5
    check "dialog Ok: file in /tmp with the user's and definition's name" \
        grep -qF "macrold('/tmp/${me}gppanelrt" "$log"
    click_leaf "$dlg" $((nl - 2))       # Reset
    n=$(count_text "$log" "macro| mode=0")
    click_leaf "$dlg" $((nl - 3))       # Ok
    check "dialog Reset then Ok: defaults sent" wait_count_above "$log" "macro| mode=0" "$n"
    check "dialog Ok: user template written" test -s "$usr/templates/gppanel.def"
    click_leaf "$dlg" "$nl"             # Preview
    dpv=$(wait_window "gppanel Preview" 15)
    check "dialog Preview: window titled by the definition" test -n "$dpv"
    [ -n "$dpv" ] && { sleep 0.3; import -window root "$art/dialog-preview.png"; }
    click_leaf "$dlg" $((nl - 1))       # Exit
    check "dialog Exit: the program leaves with status 0" wait_for_text "$log" "front end exited with status 0" 5
fi
exec 8>&-
wait "$zs" 2>/dev/null
cp "$log" "$art/zeltsim-dialog.log"

# Dialog start-up: the first choices' commands run DO into slot 0 while the
# panel is built; stale run-time files of an earlier run go first, so the
# file handed over is still there when the host reads it.
cat >"$usr/templates/gpstart.def" <<'EOF'
Start {
  label: Start
  choice(1): First Second
  choice_exec(1): "DO" "DO"
  output: "started=1"
}
EOF
for s in 0 1 2 3 4 5 6 7 8 9 10 11; do : >"/tmp/${me}gpstartrt$s"; done
log=$work/zs3.log
"$zeltsim" -k -c "$work/zs.settings" -l "$log" -e 'wait purge' -e 'sleep 300' -e exit -- "$dialog" -Q gpstart.def \
    >/dev/null 2>&1 &
zs=$!
pids+=($zs)
wait "$zs" 2>/dev/null
check "dialog start-up: the first choice's DO reaches the host with its text" grep -qF "macro| started=1" "$log"
check "dialog start-up: into slot 0" grep -qF "macrold('/tmp/${me}gpstartrt0')" "$log"
check "dialog start-up: stale run-time files removed" test ! -e "/tmp/${me}gpstartrt5"
cp "$log" "$art/zeltsim-dialog-startup.log"

echo "$pass passed, $fail failed"
[ "$fail" -eq 0 ]
