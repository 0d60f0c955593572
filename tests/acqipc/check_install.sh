#!/bin/sh
# Installs the build into a temporary prefix and builds a C caller against
# the installed libacqipc twice: with pkg-config, and through the CMake
# package (find_package(acqipc)). Both programs are run.
# usage: check_install.sh BUILD_DIR C_API_TEST_SOURCE C_COMPILER [EXTRA_CFLAGS]
# (EXTRA_CFLAGS: the sanitizer flags of a sanitizer build, so that the caller
# loads the sanitizer runtime the library needs.)
set -eu
build=$1 src=$2 cc=$3 extra=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
# Not under /tmp: the callers run in a private namespace whose /tmp is empty.
tmp=$(mktemp -d "$(cd "$build" && pwd)/acqipc-install.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix

cmake --install "$build" --prefix "$prefix" --component acqipc >"$tmp/install.log" 2>&1 ||
  { cat "$tmp/install.log"; exit 1; }
libdir=$(dirname "$(find "$prefix" -name acqipc.pc | head -1)")/..
[ -f "$prefix/include/acqipc/semLib.h" ] || { echo "check_install: headers not installed" >&2; exit 1; }
[ -f "$libdir/cmake/acqipc/acqipcConfig.cmake" ] || { echo "check_install: no CMake package" >&2; exit 1; }

# pkg-config
export PKG_CONFIG_PATH="$libdir/pkgconfig"
# shellcheck disable=SC2046,SC2086
"$cc" -std=c99 -Wall -Werror -D_POSIX_C_SOURCE=200809L $extra -o "$tmp/c_pc" "$src" \
  $(pkg-config --cflags --libs acqipc)
LD_LIBRARY_PATH="$libdir" "$here/run_private_ns.sh" "$tmp/c_pc" 0x7a13c002 "$tmp"

# CMake package
mkdir -p "$tmp/proj"
cp "$src" "$tmp/proj/c_api_test.c"
cat >"$tmp/proj/CMakeLists.txt" <<'EOP'
cmake_minimum_required(VERSION 3.20)
project(acqipc_caller C)
find_package(acqipc 1 REQUIRED)
add_executable(c_cmake c_api_test.c)
target_compile_definitions(c_cmake PRIVATE _POSIX_C_SOURCE=200809L)
target_link_libraries(c_cmake PRIVATE acqipc::acqipc)
EOP
CC="$cc" cmake -S "$tmp/proj" -B "$tmp/proj/build" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_FLAGS="$extra" -DCMAKE_EXE_LINKER_FLAGS="$extra" \
  -DCMAKE_BUILD_TYPE=Release >"$tmp/cfg.log" 2>&1 || { cat "$tmp/cfg.log"; exit 1; }
cmake --build "$tmp/proj/build" >"$tmp/build.log" 2>&1 || { cat "$tmp/build.log"; exit 1; }
"$here/run_private_ns.sh" "$tmp/proj/build/c_cmake" 0x7a13c003 "$tmp"
echo "check_install: pkg-config and CMake package callers built and ran"
