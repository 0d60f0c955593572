#!/bin/sh
# Runs the generator, the reconstruction and the PNG converter as a user would.
set -eu
spiralgen=$1
spirecon=$2
spiralpng=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

dir="$tmp/scan one"
mkdir "$dir"
"$spiralgen" -nslc 2 -reps 2 -nl 16 -npix 64 "$dir/raw" "$dir/hdr" || fail "spiralgen"
[ "$(sed -n 1p "$dir/hdr")" = "$(printf '2\tnslc')" ] || fail "header line 1"
[ "$(wc -l < "$dir/hdr")" -eq 24 ] || fail "header lines"
nsamp=$(sed -n 3p "$dir/hdr" | cut -f1)
[ "$(stat -c %s "$dir/raw")" -eq $((2 * 2 * 16 * nsamp * 4)) ] || fail "raw size"

"$spirecon" -imgtype 3 "$dir/raw" "$dir/hdr" "$dir/img" > "$tmp/out" 2> "$tmp/err" || fail "status"
grep -q '^Done!!$' "$tmp/out" || fail "no Done"
[ ! -s "$tmp/err" ] || fail "messages: $(cat "$tmp/err")"
for f in img.01.0001 img.01.0002 img.02.0001 img.02.0002 img.01.0001p img.02.0002p; do
  [ "$(stat -c %s "$dir/$f")" -eq $((64 * 64 * 2)) ] || fail "$f"
done
"$spiralpng" "$dir/img.01.0001" "$tmp/a.png" || fail "spiralpng"
[ "$(head -c 8 "$tmp/a.png" | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ] || fail "png signature"
if "$spiralpng" "$dir/hdr" "$tmp/b.png" 2> "$tmp/err"; then fail "a header taken for an image"; fi
grep -q 'not a square image' "$tmp/err" || fail "spiralpng message"

# Every failure: a message and status 0.
"$spirecon" "$dir/raw" "$tmp/none" "$dir/img" > "$tmp/out" 2> "$tmp/err" || fail "status on a missing header"
grep -q "Can't open header $tmp/none!" "$tmp/err" || fail "header message"
if grep -q 'Done!!' "$tmp/out"; then fail "Done after a failure"; fi
"$spirecon" "$dir/raw" "$dir/hdr" > "$tmp/out" 2>&1 || fail "status on usage"
grep -q 'General reconstruction for spep spiral data.' "$tmp/out" || fail "usage"

if "$spiralgen" -nl x "$tmp/r" "$tmp/h" 2> "$tmp/err"; then fail "spiralgen took a bad number"; fi
grep -q 'not a whole number' "$tmp/err" || fail "spiralgen message"
echo ok
