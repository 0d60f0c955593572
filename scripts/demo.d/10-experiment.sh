# demo: an experiment directory (fid and procpar) made by fidgen, inspected with fidinfo
set -euo pipefail
exp=$DEMO_OUT/fse_raw
"$ZW_BIN/fidgen" -o "$exp" -nblocks 4 -ntraces 64 -np 512 -ebytes 2 -pattern echo \
  -lvl 3.5 -tlt -2.25 \
  -s seqcon=nccnn -p np=512 -p nv=64 -p ns=1 -p nf=64 -p etl=8 -s petable=fse64_8_1 \
  -s array= -p arraydim=4
echo
"$ZW_BIN/fidinfo" "$exp"
echo
echo "experiment directory: $exp"
