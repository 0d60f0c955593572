# demo: phasemix, gradlag and pilotfix on small generated data sets
set -euo pipefail
out=$DEMO_OUT/smalltools
mkdir -p "$out"
# phasemix: float data and a phase map, one block each, in datdir/.
"$ZW_BIN/fidgen" -o "$out/gen_data" -nblocks 1 -ntraces 4 -np 16 -ebytes 4 -pattern float -bare
"$ZW_BIN/fidgen" -o "$out/gen_map" -nblocks 1 -ntraces 4 -np 16 -ebytes 4 -pattern float -seed 7 -bare
mkdir -p "$out/epi/datdir" "$out/map/datdir"
mv "$out/gen_data/fid" "$out/epi/datdir/data"
mv "$out/gen_map/fid" "$out/map/datdir/phasemap"
rm -rf "$out/gen_data" "$out/gen_map"
"$ZW_BIN/phasemix" "$out/epi" "$out/map" && echo "phasemix: $out/epi/datdir/data rewritten (status $?)"
echo
# gradlag: two acquisitions of equal size in one file.
"$ZW_BIN/fidgen" -o "$out/eddy" -nblocks 4 -ntraces 8 -np 128 -pattern echo -bare
"$ZW_BIN/fidinfo" "$out/eddy/fid" | sed -n '11,16p'
"$ZW_BIN/gradlag" "$out/eddy/fid"
"$ZW_BIN/fidinfo" "$out/eddy/fid" | sed -n '11,16p'
echo
# pilotfix: a pilot scan's procpar.
"$ZW_BIN/fidgen" -o "$out/pilot" -p nv=128 -p ns=3 -p pss=-1,0,1 -p arraydim=1 -p arrayelem=1 -p celem=1 \
  -p ne=1 -p nf=128 -p ni=0 -s seqcon=ncsnn -s array=
"$ZW_BIN/pilotfix" "$out/pilot" && echo "pilotfix: status $?"
diff "$out/pilot/procpar.orig" "$out/pilot/procpar" || true
