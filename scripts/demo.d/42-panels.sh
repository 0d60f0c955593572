# demo: a parameter panel of tevla: the host sets an experiment, the panel opens, a value is typed, Do sends the macro, the preview shows it
set -euo pipefail
out=$DEMO_OUT/panels
t=$out/usr/tevla/templates
mkdir -p "$t" "$out/usr/tevla/def" "$out/sys/tevla/adm" "$out/exp1" "$out/data/std1h.fid"
cp tests/fixtures/icons/*.xpm "$t/" 2>/dev/null || true
cat >"$t/tevla_defaults" <<'DEFAULTS'
! One panel icon, help and exit.
Tevla*Main*title: Tevla panels
Tevla*helpWindow*show: no
Tevla*scans.icon: proton.xpm
Tevla*scans.action: DEF
Tevla*scans.def: scans.def
Tevla*scans*geometry: +40+150
Tevla*help.icon: help.xpm
Tevla*help.action: HELP
Tevla*exit.icon: exit.xpm
Tevla*exit.action: EXIT
DEFAULTS
printf 'chem: %s\n' "$(id -un)" >"$out/sys/tevla/adm/group"
printf 'custom: yes\nsolvent_list: solvents\n' >"$out/sys/tevla/adm/chem.env"
printf 'macro: cdcl3\nlabel: CDCl3\nmacro: d2o\nlabel: D2O\nmacro: dmso\nlabel: DMSO d6\n' >"$out/sys/tevla/adm/solvents"
# The experiment the definition takes its number of scans from.
printf 'nt 1 1 1e+09 1 0 1 1 0 1 32\n1 32\n0\n' >"$out/data/std1h.fid/procpar"
cat >"$out/usr/tevla/def/scans.def" <<EOF
! scans and solvent
Scans {
  parfile: $out/data/std1h.fid
  label(1): "Number of scans"
  input(2): &nt
  cols(2): 8
  help(2): "Transients to average"
  output: "nt=\$input(2)"
}
Solvent {
  label: Solvent
  menu(1): SOLVENTLIST, "other"
  menu_value(1): SOLVENTMACRO "other"
  rtoutput(1): "solvent='\$menu_value(1)'"
  output: "solvent='\$menu_value(1)'"
}
Mode {
  label: "Acquisition mode"
  choice(1): Normal Fast Careful
  choice_value(1): 0 1 2
  output: "mode=\$choice(1)"
}
Lock {
  label: Lock
  check_button(2): "Lock on the solvent"
  check_set_value(2): "y"
  check_unset_value(2): "n"
  output: "lock='\$value(2)'"
  help: "The field lock"
}
Close {
  button(1): "Close"
  exec(1): "CLOSE"
}
EOF
export zeltuser=$out/usr zeltsystem=$out/sys

work=$(mktemp -d /tmp/panels_demo.XXXXXX)
xvfb=
zs=
cleanup() {
    exec 7>&- 2>/dev/null || true
    [ -n "$zs" ] && kill "$zs" 2>/dev/null && wait "$zs" 2>/dev/null
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
# On the user's display when there is one, else on a virtual one.
if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
    xvfb=$!
    for ((i = 0; i < 100; i++)); do [ -s "$work/display" ] && break; sleep 0.1; done
    export DISPLAY=:$(cat "$work/display")
fi

# The leaf windows of a window, in creation order: "x y w h" on the screen.
leaf_windows() {
    xwininfo -tree -id "$1" | awk '
        /^ *0x/ {
            depth = match($0, /[^ ]/)
            if (n > 0 && depth <= last_depth && last_geom != "") print last_geom
            last_depth = depth; last_geom = ""
            for (i = 1; i <= NF; i++)
                if ($i ~ /^[0-9]+x[0-9]+\+-?[0-9]+\+-?[0-9]+$/ && $(i+1) ~ /^\+-?[0-9]+\+-?[0-9]+$/) {
                    split($i, g, /[x+]/); split($(i+1), a, "+")
                    last_geom = a[2] " " a[3] " " g[1] " " g[2]
                }
            n++
        }
        END { if (last_geom != "") print last_geom }'
}
wait_window() {
    local i id
    for ((i = 0; i < 100; i++)); do
        id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1)
        [ -n "$id" ] && { echo "$id"; return 0; }
        sleep 0.1
    done
    return 1
}

printf 'expdir %s\nconsole 0\n' "$out/exp1" >"$out/zeltsim.settings"
mkfifo "$work/ctl"
# zeltsim starts tevla (-d: the preview switch) and takes host commands from the FIFO.
"$ZW_BIN/zeltsim" -w -i -k -c "$out/zeltsim.settings" -l "$out/zeltsim.log" \
    -- "$ZW_BIN/tevla" -d <"$work/ctl" >/dev/null 2>&1 &
zs=$!
exec 7>"$work/ctl"
send() { echo "$*" >&7; }
sleep 1.5
send setexp exp1                      # the host sets an experiment
send 'exec "OPEN(scans)"'             # and opens the panel
if command -v xdotool >/dev/null && panel=$(wait_window scans); then
    sleep 0.5
    # Leaves: label, field; label, menu button, current; label, Normal, Fast,
    # Careful; label, check box; footer; Do, Reset, Close, Preview.
    read -r x y w h < <(leaf_windows "$panel" | sed -n 2p)
    xdotool mousemove $((x + w / 2)) $((y + h / 2)) click 1
    xdotool key End BackSpace BackSpace BackSpace BackSpace
    xdotool type --delay 40 "256"     # a value typed into the field
    read -r x y w h < <(leaf_windows "$panel" | sed -n 9p)
    xdotool mousemove $((x + w / 2)) $((y + h / 2)) click 1   # Careful
    read -r x y w h < <(leaf_windows "$panel" | sed -n 11p)
    xdotool mousemove $((x + w / 2)) $((y + h / 2)) click 1   # the lock
    sleep 0.3
fi
send 'exec "DO(scans)"'               # Do: the macro goes to the host
for ((i = 0; i < 100; i++)); do grep -q "purge('eou_scans')" "$out/zeltsim.log" && break; sleep 0.1; done
send 'exec "PREVIEW(scans)"'          # the preview window shows the output
sleep 1.2
if command -v import >/dev/null; then
    import -window root "$out/panels.png"
fi
send exit
exec 7>&-
wait "$zs" || true
zs=
echo "host traffic (zeltsim log):"
sed 's/^/  /' "$out/zeltsim.log"
echo
echo "the macro that arrived ($out/exp1/eou_scans):"
sed 's/^/  /' "$out/exp1/eou_scans"
echo "the panel saved with its settings: $out/exp1/scans.def"
echo "screenshot of the panel and the preview window: $out/panels.png"
