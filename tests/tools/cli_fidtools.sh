#!/bin/sh
# Runs the generator and the inspection tool as a user would.
set -eu
fidgen=$1
fidinfo=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

dir="$tmp/exp one"
"$fidgen" -o "$dir" -nblocks 6 -ntraces 4 -np 32 -lvl 2.5 -tlt -1 -p nv=4 -s seqcon=nccnn >/dev/null
[ "$(stat -c %s "$dir/fid")" -eq $((32 + 6 * (28 + 4 * 32 * 2))) ] || fail "fid size"

out=$("$fidinfo" "$dir")
echo "$out" | grep -q '^  nblocks    6$' || fail "nblocks line: $out"
echo "$out" | grep -q '^  np         32 (16 complex points)$' || fail "np line"
echo "$out" | grep -q 'nbheaders  1 (1 block header, not processed)' || fail "nbheaders line"
echo "$out" | grep -q '^  seqcon     1 "nccnn"$' || fail "seqcon line"
# Four blocks, an ellipsis, the last block.
[ "$(echo "$out" | grep -c '^ *[0-9]* *[0-9]* *0 0x0011')" -eq 5 ] || fail "block lines: $out"
echo "$out" | grep -q '^ *\.\.\.$' || fail "ellipsis"
[ "$("$fidinfo" -a "$dir" | grep -c '0x0011')" -eq 6 ] || fail "-a"
"$fidinfo" -p nv -p none "$dir" | grep -q '^  none       (missing)$' || fail "missing parameter"

# A fid file given directly, and errors with a status and the file named.
"$fidinfo" "$dir/fid" | grep -q '^fid: ' || fail "file argument"
if "$fidinfo" "$tmp/none" 2>"$tmp/err"; then fail "missing file accepted"; fi
grep -q "$tmp/none" "$tmp/err" || fail "message does not name the file"
printf 'short' > "$tmp/bad"
if "$fidinfo" "$tmp/bad" 2>"$tmp/err"; then fail "short file accepted"; fi
grep -q 'short file header' "$tmp/err" || fail "short header message"
if "$fidinfo" 2>/dev/null; then fail "no argument accepted"; fi
echo ok
