#!/bin/sh
# Installs libacqipc into a temporary prefix, builds the C peer process
# against the installed headers and library with pkg-config, and runs the
# multi-process queue tests with that peer (ACQIPC_QPEER), each in a private
# IPC and mount namespace.
# usage: check_installed_peer.sh BUILD_DIR PEER_SOURCE C_COMPILER TEST_PROGRAM [EXTRA_CFLAGS]
# EXTRA_CFLAGS: the sanitizer flags of a sanitizer build, which the peer must
# link too (the installed library carries the sanitizer's references).
set -eu
build=$1 src=$2 cc=$3 tests=$4 extra=${5:-}
here=$(cd "$(dirname "$0")" && pwd)
# Not under /tmp: the tests run in a private namespace whose /tmp is empty.
tmp=$(mktemp -d "$(cd "$build" && pwd)/acqipc-peer.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix

cmake --install "$build" --prefix "$prefix" --component acqipc >"$tmp/install.log" 2>&1 ||
  { cat "$tmp/install.log"; exit 1; }
pc=$(find "$prefix" -name acqipc.pc | head -1)
[ -n "$pc" ] || { echo "check_installed_peer: no acqipc.pc installed" >&2; exit 1; }
libdir=$(cd "$(dirname "$pc")/.." && pwd)
export PKG_CONFIG_PATH="$libdir/pkgconfig"
# shellcheck disable=SC2046
"$cc" -std=c99 -Wall -Wextra -Werror -D_POSIX_C_SOURCE=200809L $extra -o "$tmp/qpeer" "$src" \
  $(pkg-config --cflags --libs acqipc)
# The peer must use the installed library, not the build tree's.
LD_LIBRARY_PATH="$libdir" ldd "$tmp/qpeer" | grep -q "$libdir/libacqipc.so" ||
  { echo "check_installed_peer: peer does not load the installed library" >&2; exit 1; }

status=0
for filter in 'NamedQ.*' 'ExpQ.TwoProcesses*'; do
  ACQIPC_QPEER=$tmp/qpeer LD_LIBRARY_PATH="$libdir" \
    "$here/../run_private_ns.sh" "$tests" --gtest_filter="$filter" --gtest_brief=1 || status=1
done
[ $status -eq 0 ] && echo "check_installed_peer: queue tests passed with the installed-library peer"
exit $status
