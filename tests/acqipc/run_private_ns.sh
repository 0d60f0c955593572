#!/bin/sh
# Runs a test program where its fixed System V keys and /tmp paths cannot
# disturb the machine: in a private IPC and mount namespace with a fresh
# tmpfs on /tmp. ACQIPC_PRIVATE_NS=1 tells the program it is there (and may
# also replace device nodes in its private mount namespace).
#
# A program that lives under /tmp (a checkout in /tmp/check, say) stays
# reachable: the entry of /tmp that holds it is bound into the fresh /tmp,
# and nothing else of the machine's /tmp is seen.
#
# Where the machine does not allow namespaces, the program runs directly with
# ACQIPC_PRIVATE_NS unset; such tests are registered with the CTest resource
# lock "acqipc_fixed_ipc" so that they run one at a time, and they clean up
# what they create.
#
# usage: run_private_ns.sh PROGRAM [ARGS...]
set -u
[ $# -ge 1 ] || { echo "usage: $0 PROGRAM [ARGS...]" >&2; exit 2; }

# The entry of /tmp that holds the program, if it lives there.
keep=
case "$(cd "$(dirname "$1")" && pwd -P)/" in
  /tmp/*) keep=$(cd "$(dirname "$1")" && pwd -P | cut -d/ -f3)
          [ -n "$keep" ] || keep=$(basename "$1") ;;
esac
case "$(pwd -P)/" in
  /tmp/*) cd / ;;
esac

# Inside the namespace: the old /tmp is reached through a bind mount in
# /dev/shm while the fresh tmpfs goes on /tmp, then only the kept entry is
# bound back; the staging point is removed again.
inner='keep=$1; shift
if [ -n "$keep" ]; then
  stage=$(mktemp -d /dev/shm/acqipc-ns.XXXXXX) || exit 97
  mount --bind /tmp "$stage" || { rmdir "$stage"; exit 97; }
fi
mount -t tmpfs -o mode=1777,size=64m acqipc-tmp /tmp || exit 97
if [ -n "$keep" ]; then
  if [ -d "$stage/$keep" ]; then mkdir -p "/tmp/$keep"; else : >"/tmp/$keep"; fi
  mount --rbind "$stage/$keep" "/tmp/$keep" || exit 97
  umount -l "$stage" && rmdir "$stage"
fi
ACQIPC_PRIVATE_NS=1 exec "$@"'

if command -v unshare >/dev/null 2>&1; then
  for opts in "--ipc --mount --propagation private" \
              "--user --map-root-user --ipc --mount --propagation private"; do
    # shellcheck disable=SC2086
    if unshare $opts sh -c 'mount -t tmpfs tmpfs /tmp' >/dev/null 2>&1; then
      # shellcheck disable=SC2086
      exec unshare $opts sh -c "$inner" sh "$keep" "$@"
    fi
  done
fi
echo "run_private_ns: no private namespace here; running $(basename "$1") directly" >&2
unset ACQIPC_PRIVATE_NS
exec "$@"
