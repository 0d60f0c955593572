# demo: echosort on a fast-spin-echo phantom with a per-echo phase error: navigator-corrected against uncorrected images
set -euo pipefail
out=$DEMO_OUT/echosort
mkdir -p "$out"
export zeltsystem=$out/sys
# The same phantom three times: with a navigator train and a phase error per
# echo, the phase error without navigator, and clean.
common=(-tablib "$zeltsystem/tablib" -np 256 -nv 128 -etl 8 -eff 4 -ns 2 -nvol 2 -lvl 0.5 -tlt -0.5)
"$ZW_BIN/fsegen" -o "$out/fse nav" "${common[@]}" -nav -phase-error 1.0 -t2 0.08
"$ZW_BIN/fsegen" -o "$out/fse raw" "${common[@]}" -phase-error 1.0
"$ZW_BIN/fsegen" -o "$out/fse clean" "${common[@]}"
echo
"$ZW_BIN/echosort" "$out/fse nav" 1 1 0.10
"$ZW_BIN/echosort" "$out/fse raw" >/dev/null
"$ZW_BIN/echosort" "$out/fse clean" >/dev/null
echo
"$ZW_BIN/fidinfo" "$out/fse nav"
echo
echo "a second run finds the processed mark:"
"$ZW_BIN/echosort" "$out/fse nav" | tail -1 || echo "(exit status $?)"
echo
for name in nav raw clean; do
  "$ZW_BIN/fsegen" -view "$out/fse $name" -png "$out/image_$name.png" -slice 1 -volume 1 -zoom 2
done
echo "images: image_clean.png (no error), image_raw.png (echo phase errors, ghosts),"
echo "        image_nav.png (navigator-corrected, Fermi-filtered) in $out"
