#!/bin/sh
# Checks that a shared library exports exactly the names that its public
# headers mark ACQIPC_API: nothing missing, nothing else.
# usage: check_exports.sh LIBRARY HEADER_DIR
set -u
lib=$1 hdrdir=$2
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT

# A declaration starts on a line with ACQIPC_API; the name is the identifier
# before the first "(" (functions) or before ";" (variables).
cat "$hdrdir"/*.h | grep '^[[:space:]]*ACQIPC_API ' |
  sed -e 's/(.*//' -e 's/;.*//' -e 's/[[:space:]]*$//' -e 's/.*[^A-Za-z0-9_]//' |
  sort -u >"$tmp/declared"
# Names that a sanitizer build adds are not ours.
nm -D --defined-only "$lib" | awk '{print $3}' | sed 's/@.*//' |
  grep -v -E '^__(odr_asan|asan|ubsan|sanitizer|sancov)' | sort -u >"$tmp/exported"

if [ ! -s "$tmp/declared" ]; then
  echo "check_exports: no declarations found in $hdrdir" >&2
  exit 1
fi
status=0
missing=$(comm -23 "$tmp/declared" "$tmp/exported")
extra=$(comm -13 "$tmp/declared" "$tmp/exported")
if [ -n "$missing" ]; then
  echo "check_exports: declared but not exported from $lib:" $missing >&2
  status=1
fi
if [ -n "$extra" ]; then
  echo "check_exports: exported from $lib but not declared:" $extra >&2
  status=1
fi
[ $status -eq 0 ] && echo "check_exports: $(wc -l <"$tmp/declared") names, exactly the API"
exit $status
