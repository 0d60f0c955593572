# demo: segmerge on a segmented EPI experiment with navigators and known segment errors (epigen)
set -euo pipefail
exp=$DEMO_OUT/epi_seg
# segmerge reads its petable under the user's home directory; the demo keeps
# the table in a home of its own, put in place of the real one by privhome.
home=$DEMO_OUT/epi_home
"$ZW_BIN/epigen" -o "$exp" -home "$home" -np 128 -nv 64 -nseg 4 -nav -ns 4 -nvol 3 \
  -amp-err 0.2 -phase-err 0.8 -odd-shift 0.3 -odd-phase 0.5
"$ZW_BIN/privhome" "$home" "$ZW_BIN/epigen" -view "$exp" -png "$DEMO_OUT/epi_before.png" -volume 1 -slice 2
echo
echo "before:"
"$ZW_BIN/fidinfo" "$exp" | sed -n '1,12p'
echo
"$ZW_BIN/privhome" "$home" "$ZW_BIN/segmerge" "$exp" 1 1 0 1 2
"$ZW_BIN/privhome" "$home" "$ZW_BIN/epigen" -view "$exp" -png "$DEMO_OUT/epi_after.png" -volume 1 -slice 2
echo
echo "after:"
"$ZW_BIN/fidinfo" "$exp" | sed -n '1,12p'
echo
echo "navigator listing of slice 2 (volume, segment, magnitude, phase, re, im):"
cat "$exp/nav2.dat"
echo
echo "a second run is refused:"
"$ZW_BIN/privhome" "$home" "$ZW_BIN/segmerge" "$exp" | tail -1 || echo "(status $?)"
ls -l "$exp"
echo "images of volume 1, slice 2 without and with the corrections: $DEMO_OUT/epi_before.png $DEMO_OUT/epi_after.png"
