# demo: slabft and slabft_b on a multi-slab 3-D phantom (slabgen): partitions become slices
set -euo pipefail
out=$DEMO_OUT/slabft
mkdir -p "$out"
# nv2 24 is zero-filled to 32 slices; two arrayed elements; an odd nt makes
# build A remove the DC offsets of the block headers.
"$ZW_BIN/slabgen" -o "$out/slab A" -nv2 24 -nv 128 -np 256 -nelem 2 -nt 1 -pss 1.2 -lvl 12 -tlt -8 -noise 2
"$ZW_BIN/slabgen" -o "$out/slab B" -nv2 32 -nv 128 -np 256 -pss 0 -lvl 12 -tlt -8 -noise 2
echo "before:"
"$ZW_BIN/fidinfo" -p nv2 -p pss -p thk "$out/slab A" | sed -n '1,3p;17,30p'
echo
"$ZW_BIN/slabft" "$out/slab A"
"$ZW_BIN/slabft_b" "$out/slab B" >/dev/null 2>&1
echo "after:"
"$ZW_BIN/fidinfo" -p t_ns -p thk -p pss -p array -p arraydim "$out/slab A" | sed -n '1,3p;17,30p'
echo
"$ZW_BIN/slabgen" -view "$out/slab A" -png "$out/slices_A.png"
"$ZW_BIN/slabgen" -view "$out/slab A" -png "$out/slices_A_element2.png" -element 2
"$ZW_BIN/slabgen" -view "$out/slab B" -png "$out/slices_B.png"
echo "a second run finds nv2 rewritten to 0:"
"$ZW_BIN/slabft" "$out/slab A" | tail -1 || echo "(exit status $?)"
echo
echo "images: slices_A.png (32 slices of element 1), slices_A_element2.png, slices_B.png in $out"
