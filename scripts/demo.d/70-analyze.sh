# demo: phasestamp, slicepick and volpeak on an Analyze phase map and mask written by nibabel
set -euo pipefail
out=$DEMO_OUT/analyze
mkdir -p "$out"
py=/usr/bin/python3
[ -x "$py" ] || py=python3
script=$(cd "$(dirname "$0")/../.." && pwd)/tests/analyze/make_avw_fixtures.py
# A 64 x 64 x 8 phase map in big-endian order (as the old workstations wrote
# it) and a little-endian mask of the object.
"$py" "$script" --demo "$out"
echo "phasemap: $("$ZW_BIN/slicepick" "$out/phasemap") slices, largest value $("$ZW_BIN/volpeak" "$out/phasemap")"
echo "object:   $("$ZW_BIN/slicepick" "$out/object") slices, largest value $("$ZW_BIN/volpeak" "$out/object")"
# A phase file of 4 blocks of 16 traces of 64 float values.
"$ZW_BIN/fidgen" -o "$out/exp" -nblocks 4 -ntraces 16 -np 64 -ebytes 4 -pattern float
"$py" "$script" --view "$out/exp/fid" "$out/phase_before.png"
echo
echo "phasestamp exp/fid phasemap 3 -mask object"
"$ZW_BIN/phasestamp" "$out/exp/fid" "$out/phasemap" 3 -mask "$out/object"
"$py" "$script" --view "$out/exp/fid" "$out/phase_after.png"
"$ZW_BIN/fidinfo" "$out/exp" | sed -n '1,11p'
echo
echo "a slice the volume does not have is refused, and the phase file stays as it was:"
sum=$(cksum < "$out/exp/fid")
"$ZW_BIN/phasestamp" "$out/exp/fid" "$out/phasemap" 8 || echo "(status $?)"
[ "$(cksum < "$out/exp/fid")" = "$sum" ] && echo "phase file unchanged"
echo "slice 3 of the phase map, outside the object scaled by 0.3: $out/phase_after.png (before: $out/phase_before.png)"
