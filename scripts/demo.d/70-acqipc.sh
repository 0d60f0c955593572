# demo: libacqipc, the IPC library of the acquisition processes: its exported C API, a C caller, and what its calls cost
set -euo pipefail
build=$(dirname "$ZW_BIN")
lib=$build/lib/libacqipc.so
run_ns=tests/acqipc/run_private_ns.sh
echo "library: $lib ($(readlink -f "$lib" | xargs basename))"
echo "exported names (nothing else is):"
nm -D --defined-only "$lib" | awk '{print $3}' | grep -v -E '^__' | sort | paste -sd' ' | fold -s -w 88 | sed 's/^/  /'
echo
echo "a caller written in C, in a private IPC namespace with its own /tmp:"
"$run_ns" "$build/tests/acqipc_c_api_test" 2>&1 | sed 's/^/  /'
echo "  (the invalid-key line is the library refusing key 0, which the caller tries on purpose)"
echo
if [ -x "$build/bench/bench_acqipc" ]; then
  "$run_ns" "$build/bench/bench_acqipc" 100000 3 2>&1 | tee "$DEMO_OUT/acqipc-bench.txt"
fi
