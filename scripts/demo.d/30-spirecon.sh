# demo: spiral reconstruction: phantom data from spiralgen, images from spirecon (field map, navigator, 3D), as PNG files
set -euo pipefail
out=$DEMO_OUT/spiral
mkdir -p "$out"
cd "$out"

echo "2D: 2 slices, 3 repetitions, 16 interleaves, a random phase per view, 64 x 64"
"$ZW_BIN/spiralgen" -nslc 2 -reps 3 -nl 16 -npix 64 -drift 2 -noise 3 scan.raw scan.hdr
"$ZW_BIN/spirecon" -print 1 -imgtype 3 -float scan.raw scan.hdr img | tail -4
"$ZW_BIN/spirecon" -print 0 -navc 0 -float scan.raw scan.hdr nonav > /dev/null
echo
echo "field map: two echoes 1 ms apart, 80 Hz off resonance plus 12 Hz/cm along x, 128 x 128"
"$ZW_BIN/spiralgen" -necho 2 -mapdt 1000 -bmapflag 1 -f0 80 -fx 12 -nl 16 -npix 128 map.raw map.hdr
"$ZW_BIN/spirecon" -float map.raw map.hdr mapimg | grep 'foff'
"$ZW_BIN/spirecon" -print 0 -b0map 0 -float map.raw map.hdr uncorrected > /dev/null
echo
echo "3D: 8 partitions in echo trains of 2, 64 x 64"
"$ZW_BIN/spiralgen" -3d -zres 8 -etl 2 -nl 16 -npix 64 stack.raw stack.hdr
"$ZW_BIN/spirecon" -print 0 -float stack.raw stack.hdr plane > /dev/null

png() { "$ZW_BIN/spiralpng" -float -zoom "$1" "$2" "$3"; }
png 4 img.01.0001 slice1_rep1.png
png 4 img.02.0003 slice2_rep3.png
png 4 img.01.0001p slice1_rep1_phase.png
png 4 nonav.01.0001 slice1_rep1_without_navigator.png
png 2 mapimg.01.01.0001 fieldmap_corrected.png
png 2 uncorrected.01.01.0001 fieldmap_uncorrected.png
png 2 B0.01.01.0001 fieldmap_hz.png
for z in 2 4 6; do png 4 "plane.00$z.0001" "plane$z.png"; done
echo
echo "PNG images in $out:"
ls "$out"/*.png
