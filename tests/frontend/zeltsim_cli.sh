#!/usr/bin/env bash
# zeltsim's command line and script numbers: bad numbers are refused with a
# message naming them, good ones keep working.
set -u
zeltsim=$1
work=$(mktemp -d /tmp/zeltsim_cli.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail=0
check() { if ! eval "$2"; then echo "FAIL: $1"; fail=1; fi; }

for port in abc 12x 65536 -1 99999999999; do
    "$zeltsim" -t "$port" -e quit >"$work/out" 2>"$work/err"
    st=$?
    check "-t $port: status 2 (got $st)" '[ $st -eq 2 ]'
    check "-t $port: message" "grep -qF \"zeltsim: -t: '$port' is not a port number (0 to 65535)\" \"\$work/err\""
    check "-t $port: usage follows" 'grep -q "^usage: zeltsim" "$work/err"'
done

"$zeltsim" -t 0 -l "$work/log" -e quit 2>"$work/err"
st=$?
check "-t 0: status 0 (got $st)" '[ $st -eq 0 ]'
check "-t 0: a free port is taken" 'grep -qE "listen: unix:.* and 127\.0\.0\.1:[0-9]+$" "$work/log"'

"$zeltsim" -t 2>"$work/err"
st=$?
check "-t without value: status 2" '[ $st -eq 2 ]'
check "-t without value: message" 'grep -qF "zeltsim: option -t needs a value" "$work/err"'

# Script numbers: a bad one is logged and its line skipped; the rest runs.
"$zeltsim" -l "$work/log2" -e 'sleep 1x' -e 'wait 4 soon' -e 'bench many' -e 'sleep 10' -e quit 2>"$work/err"
st=$?
check "script: status 0 (got $st)" '[ $st -eq 0 ]'
check "script: sleep word named" "grep -qF \"error: sleep: '1x' is not a whole number\" \"\$work/log2\""
check "script: wait word named" "grep -qF \"error: wait: 'soon' is not a whole number\" \"\$work/log2\""
check "script: bench word named" "grep -qF \"error: bench: 'many' is not a whole number\" \"\$work/log2\""
check "script: no timeout from a skipped wait" '! grep -q "timeout:" "$work/log2"'
exit $fail
