# demo: the system utilities: ttyacct on generated login records (in a private mount namespace), netprobe on fake drivers
set -euo pipefail
out=$DEMO_OUT/utils
mkdir -p "$out/adm"
# Login records of a console: a session over midnight, one closed by a reboot,
# logins elsewhere, and a session still open (written big-endian, 372 bytes each).
be() {  # value, byte count: big-endian bytes
  v=$1; n=$2; esc=""
  while [ "$n" -gt 0 ]; do n=$((n - 1)); esc="$esc\\$(printf %03o $(( (v >> (8 * n)) & 255 )))"; done
  printf "$esc"
}
rec() {  # user line pid type time
  printf %s "$1"; head -c $((36 - ${#1})) /dev/zero
  printf %s "$2"; head -c $((32 - ${#2})) /dev/zero
  be "$3" 4; be "$4" 2; head -c 6 /dev/zero; be "$5" 4; head -c 288 /dev/zero
}
day=999993600  # 2001-09-09 00:00 UTC
{
  rec root console 100 7 $((day + 23*3600 + 50*60))
  rec sam pts/2 101 7 $((day + 23*3600 + 55*60))
  rec "" console 100 8 $((day + 86400 + 20*60))
  rec alice console 7 7 $((day + 86400 + 8*3600))
  rec "" "system boot" 0 2 $((day + 86400 + 9*3600 + 15*60))
  rec tess console 300 7 $((day + 86400 + 10*3600))
} >"$out/adm/wtmpx"
ns=""
for prefix in "unshare --mount" "unshare --user --map-root-user --mount"; do
  if $prefix true 2>/dev/null; then ns=$prefix; break; fi
done
if [ -n "$ns" ]; then
  echo "ttyacct, with $out/adm mounted on /var/adm ($ns), TZ=UTC0:"
  TZ=UTC0 $ns sh -c 'adm=$1; shift; mount --make-rprivate /
    if [ -d /var/adm ]; then mount --bind "$adm" /var/adm
    else mount -t tmpfs -o size=1m ttyacct-demo /var && mkdir /var/adm && mount --bind "$adm" /var/adm; fi
    exec "$@"' sh "$out/adm" "$ZW_BIN/ttyacct" - "$out/console.open" | tee "$out/sessions.txt"
  echo "open session's record saved: $(stat -c %s "$out/console.open") bytes in $out/console.open"
else
  echo "ttyacct: no private mount namespace here, so it is not run on /var/adm"
fi
echo
mkdir -p "$out/drv"
"$ZW_BIN/dlpifake" "$out/drv" hme:2 le:0 ie:1 >"$out/drv.ready" &
fake=$!
until grep -qx ready "$out/drv.ready" 2>/dev/null; do
  kill -0 "$fake" 2>/dev/null || { echo "dlpifake did not start"; exit 1; }
  sleep 0.1
done
echo "netprobe on fake drivers hme (2 interfaces), le (none), ie (1):"
ZW_DLPI_TESTDIR=$out/drv "$ZW_BIN/netprobe" || true
kill "$fake"; wait "$fake" 2>/dev/null || true
echo "netprobe on this machine:"
found=$("$ZW_BIN/netprobe" || true)
echo "${found:-(nothing: this machine has no hme, le or ie network card)}"
