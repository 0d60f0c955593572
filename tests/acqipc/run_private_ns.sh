#!/bin/sh
# Runs a test program where its fixed System V keys and /tmp paths cannot
# disturb the machine: in a private IPC and mount namespace with a fresh
# tmpfs on /tmp. ACQIPC_PRIVATE_NS=1 tells the program it is there (and may
# also replace device nodes in its private mount namespace).
#
# Where the machine does not allow namespaces (or the program itself lives
# under /tmp, which the tmpfs would hide), the program runs directly with
# ACQIPC_PRIVATE_NS unset; such tests are registered with the CTest resource
# lock "acqipc_fixed_ipc" so that they run one at a time, and they clean up
# what they create.
#
# usage: run_private_ns.sh PROGRAM [ARGS...]
set -u
[ $# -ge 1 ] || { echo "usage: $0 PROGRAM [ARGS...]" >&2; exit 2; }

case "$(cd "$(dirname "$1")" && pwd -P)/" in
  /tmp/*) under_tmp=1 ;;
  *) under_tmp=0 ;;
esac
case "$(pwd -P)/" in
  /tmp/*) cd / ;;
esac

inner='mount -t tmpfs -o mode=1777,size=64m acqipc-tmp /tmp || exit 97
ACQIPC_PRIVATE_NS=1 exec "$@"'

if [ "$under_tmp" = 0 ] && command -v unshare >/dev/null 2>&1; then
  for opts in "--ipc --mount --propagation private" \
              "--user --map-root-user --ipc --mount --propagation private"; do
    # shellcheck disable=SC2086
    if unshare $opts sh -c 'mount -t tmpfs tmpfs /tmp' >/dev/null 2>&1; then
      # shellcheck disable=SC2086
      exec unshare $opts sh -c "$inner" sh "$@"
    fi
  done
fi
echo "run_private_ns: no private namespace here; running $(basename "$1") directly" >&2
unset ACQIPC_PRIVATE_NS
exec "$@"
