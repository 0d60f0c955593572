#!/bin/sh
# netprobe and dlpifake as a user runs them.
# usage: cli_netprobe.sh NETPROBE DLPIFAKE [slow]
# With "slow", a driver that never answers is probed too (20 seconds).
set -eu
netprobe=$1
dlpifake=$2
mode=${3:-quick}
tmp=$(mktemp -d)
fake=
cleanup() {
    if [ -n "$fake" ]; then kill "$fake" 2>/dev/null || true; wait "$fake" 2>/dev/null || true; fi
    rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

# Starts the fake driver with the given drivers and waits until it listens.
start_fake() {
    if [ -n "$fake" ]; then kill "$fake"; wait "$fake" 2>/dev/null || true; fi
    # The last fake's "ready" must not be taken for the new one's.
    rm -rf "$tmp/drv" "$tmp/ready"; mkdir "$tmp/drv"
    "$dlpifake" "$tmp/drv" "$@" >"$tmp/ready" 2>"$tmp/fake.err" &
    fake=$!
    i=0
    until grep -q '^ready$' "$tmp/ready" 2>/dev/null; do
        kill -0 "$fake" 2>/dev/null || fail "dlpifake did not start: $(cat "$tmp/fake.err")"
        i=$((i + 1)); [ $i -lt 600 ] || fail "dlpifake not ready after 60 s"
        sleep 0.1
    done
}

# Runs netprobe against the fake; sets out, err and rc.
probe() {
    rc=0
    ZW_DLPI_TESTDIR="$tmp/drv" "$netprobe" "$@" >"$tmp/out" 2>"$tmp/err" || rc=$?
    out=$(cat "$tmp/out"); err=$(cat "$tmp/err")
}

if [ "$mode" = slow ]; then
    start_fake hme:2 le:silent ie:1
    start=$(date +%s)
    probe
    took=$(( $(date +%s) - start ))
    [ "$out" = "$(printf '/dev/hme0\n/dev/hme1\n/dev/ie0')" ] || fail "lines around a silent driver: $out"
    [ "$err" = "getmsg failed in dlokack: Interrupted system call" ] || fail "message: $err"
    [ $took -ge 19 ] || fail "gave up after $took s, not after the 20-second alarm"
    [ $rc -eq 1 ] || fail "status $rc"
    echo ok; exit 0
fi

start_fake hme:2
probe
[ "$out" = "$(printf '/dev/hme0\n/dev/hme1')" ] || fail "two interfaces: $out"
[ -z "$err" ] || fail "messages: $err"
[ $rc -eq 1 ] || fail "status $rc without arguments"

probe a b c
[ $rc -eq 4 ] || fail "status $rc with three arguments (the argument count)"

start_fake le:0 ie:3
probe
[ "$out" = "$(printf '/dev/ie0\n/dev/ie1\n/dev/ie2')" ] || fail "ie only: $out"
[ -z "$err" ] || fail "messages: $err"

start_fake
probe
[ -z "$out" ] && [ -z "$err" ] && [ $rc -eq 1 ] || fail "no drivers: '$out' '$err' $rc"

# The Linux back end: this machine has none of these drivers' cards, or lists them.
rc=0; "$netprobe" >"$tmp/out" 2>"$tmp/err" || rc=$?
[ $rc -eq 1 ] && [ ! -s "$tmp/err" ] || fail "on this machine: status $rc, $(cat "$tmp/err")"
grep -vqE '^/dev/(hme|le|ie)[0-9]+$' "$tmp/out" && fail "on this machine: $(cat "$tmp/out")"

# The fake's own command line.
if "$dlpifake" "$tmp/drv" bad 2>"$tmp/err"; then fail "dlpifake took a bad driver"; fi
grep -q 'not NAME:N or NAME:silent' "$tmp/err" || fail "dlpifake message: $(cat "$tmp/err")"
echo ok
