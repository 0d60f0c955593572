# demo: the front end tevla under a virtual display, driven by the simulated host zeltsim
set -euo pipefail
out=$DEMO_OUT/tevla
mkdir -p "$out/usr/tevla/templates" "$out/usr/templates" "$out/sys/tevla/adm"
cat >"$out/usr/tevla/templates/tevla_defaults" <<'DEFAULTS'
! The buttons of the demo's main window.
Tevla*Main*title: Tevla demo
Tevla*acquire.icon: acquire.xpm
Tevla*acquire.action: MENU
Tevla*acquire.help: Set up and start an acquisition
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
DEFAULTS
cp tests/fixtures/icons/*.xpm "$out/usr/tevla/templates/"
printf 'chem: %s\n' "$(id -un)" >"$out/sys/tevla/adm/group"
printf 'custom: yes\n' >"$out/sys/tevla/adm/chem.env"
export zeltuser=$out/usr zeltsystem=$out/sys

work=$(mktemp -d /tmp/tevla_demo.XXXXXX)
xvfb=
cleanup() {
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
Xvfb -displayfd 3 -screen 0 800x500x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb=$!
for ((i = 0; i < 100; i++)); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=:$(cat "$work/display")

# The host answers request 4 with an experiment directory of the demo.
mkdir -p "$out/exp1"
printf 'expdir %s\nconsole 0\nvalue nt 64\n' "$out/exp1" >"$out/zeltsim.settings"
# zeltsim starts tevla, runs the commands, and its log shows the traffic.
"$ZW_BIN/zeltsim" -w -k -c "$out/zeltsim.settings" -l "$out/zeltsim.log" \
    -e 'sleep 800' \
    -e 'exec "ZELTEXEC(wft dssh)"' -e 'wait purge' \
    -e close -e 'sleep 300' -e updown -e 'sleep 300' \
    -e 'sleep 2500' -e exit \
    -- "$ZW_BIN/tevla" >/dev/null 2>&1 &
zs=$!
sleep 2.2
# The pointer rests on the "process" icon: its help tip appears.
if command -v xdotool >/dev/null; then
    xdotool mousemove 62 20
    sleep 1.5
fi
import -window root "$out/tevla.png"
wait "$zs"
echo "host traffic (zeltsim log):"
sed 's/^/  /' "$out/zeltsim.log"
echo
echo "screenshot of the main window over the simulated host: $out/tevla.png"
echo "macro handed over to the host:  $out/exp1/eou_rt"
