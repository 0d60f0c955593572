# demo: tevla's button window: icons drawn from XPM images, a MENU window opened by a click, a masked icon, a ZELTEXEC press
set -euo pipefail
out=$DEMO_OUT/buttons
t=$out/usr/tevla/templates
mkdir -p "$t" "$out/usr/tevla/def" "$out/sys/tevla/adm" "$out/exp1"
cp tests/fixtures/icons/*.xpm "$t/"
cat >"$t/tevla_defaults" <<'DEFAULTS'
! A routine user's buttons: acquisition menu (with an arrow for its compact
! copy), processing, the experiment's custom window, go, help and exit.
Tevla*Main*title: Tevla buttons
Tevla*helpWindow*show: no
Tevla*acquire.icon: acquire.xpm
Tevla*acquire.action: MENU
Tevla*acquire.updown: yes
Tevla*acquire*proton.icon: proton.xpm
Tevla*acquire*proton.action: ACQUIRE
Tevla*acquire*proton.def: proton.def
Tevla*acquire*carbon.icon: carbon.xpm
Tevla*acquire*carbon.action: ZELTEXEC
Tevla*acquire*carbon.exec: carbon_setup('13C')
Tevla*process.icon: process.xpm
Tevla*process.action: ZELTEXEC
Tevla*process.exec: wft dssh
Tevla*custom.icon: custom.xpm
Tevla*custom.action: CUSTOM
Tevla*custom*cacq.icon: proton.xpm
Tevla*custom*cacq.action: ACQUIRE
Tevla*go.icon: go.xpm
Tevla*go.action: GO
Tevla*go.goAcquire: au
Tevla*help.icon: help.xpm
Tevla*help.action: HELP
Tevla*exit.icon: exit.xpm
Tevla*exit.action: EXIT
DEFAULTS
printf 'Scans {\n  label: Scans\n  input(1): 16\n  output: nt=$value(1)\n}\n' >"$out/usr/tevla/def/proton.def"
export zeltuser=$out/usr zeltsystem=$out/sys

work=$(mktemp -d /tmp/buttons_demo.XXXXXX)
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

printf 'expdir %s\nconsole 0\n' "$out/exp1" >"$out/zeltsim.settings"
# The host masks "process" after a second; the demo clicks the acquire icon
# (opening its MENU window) and the carbon icon in it (a ZELTEXEC press).
"$ZW_BIN/zeltsim" -w -k -c "$out/zeltsim.settings" -l "$out/zeltsim.log" \
    -e 'sleep 1000' -e 'mask process' -e 'sleep 4000' -e exit \
    -- "$ZW_BIN/tevla" >/dev/null 2>&1 &
zs=$!
sleep 1.6
if command -v xdotool >/dev/null; then
    xdotool mousemove 22 22 click 1        # acquire: its MENU window at +300+100
    sleep 0.8
    xdotool mousemove 322 162 click 1      # carbon, the second icon of the MENU window
    sleep 0.8
    xdotool mousemove 700 450
fi
import -window root "$out/buttons.png"
wait "$zs" || true
echo "host traffic (zeltsim log):"
sed 's/^/  /' "$out/zeltsim.log"
echo
echo "screenshot: main window with drawn icons (process masked, acquire marked open),"
echo "            and the acquire MENU window: $out/buttons.png"
