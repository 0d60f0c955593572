# demo: libacqipc queues: senders by name, type order, the user-1 handler run outside the signal handler, the experiment queues, and what a message costs
set -euo pipefail
build=$(dirname "$ZW_BIN")
peer=$build/tests/acqipc_qpeer
run_ns=tests/acqipc/run_private_ns.sh
[ -x "$peer" ] || { echo "acqipc_qpeer not built; skipped"; exit 0; }
# Everything below runs in a private IPC and mount namespace with its own /tmp.
"$run_ns" /bin/bash -c '
set -eu
peer=$1
echo "receiver Qbravo holds its queue; four senders send types 3, 1, 600 and 2 by name:"
coproc R { "$peer" recv Qbravo 0 hold; }
exec 3<&"${R[0]}" 4>&"${R[1]}"   # kept open after the receiver ends
read -r line <&3; echo "  receiver: $line"
for t in 3 1 600 2; do "$peer" send Qbravo $t "type-$t"; done
echo go >&4
while read -r line <&3; do echo "  receiver got: $line"; done
exec 3<&- 4>&-
wait || true
echo "  (types 500 and below, lowest first; the type-600 message stays)"
echo
echo "its entry in /tmp/IPC_Proc_Info (row 1: name, key, pid, size, signal flag; big-endian):"
od -A d -t x1 -j 32 -N 32 /tmp/IPC_Proc_Info | sed "s/^/  /"
echo
echo "receiver Qdelta asks for the user-1 signal; its handler runs from its own loop:"
coproc A { "$peer" recv Qdelta 3 async; }
exec 3<&"${A[0]}"
read -r line <&3; echo "  receiver: $line"
for m in one two three; do
  "$peer" send Qdelta 1 "$m"
  read -r line <&3; echo "  handler: $line"
done
read -r line <&3; echo "  receiver: $line"
exec 3<&-
wait || true
pid=$(od -A n -t u1 -j 116 -N 4 /tmp/IPC_Proc_Info | awk "{print \$1*16777216+\$2*65536+\$3*256+\$4}")
status=0; "$peer" send Qdelta 1 late || status=$?
echo "  a send after the receiver (pid $pid) ended: status $status, nothing logged"
echo
echo "two processes add to and delete from experiment queue 1 at once, 10000 times each:"
"$peer" expq 1 A 10000 3 & "$peer" expq 1 B 10000 3 & wait
echo "  count word of queue 1 in /tmp/ExpQs (offset 25604): $(od -A n -t x1 -j 25604 -N 4 /tmp/ExpQs)"
for k in 0 1 2 3 4 5; do
  printf "  entry %d: %s\n" $k "$(dd if=/tmp/ExpQs bs=1 skip=$((25608 + 512 * k)) count=16 2>/dev/null | tr -d "\0")"
done
' bash "$peer"
echo
if [ -x "$build/bench/bench_acqipc_queues" ]; then
  "$build/bench/bench_acqipc_queues" 5000 2>&1 | tee "$DEMO_OUT/acqipc-queues-bench.txt"
fi
