#!/usr/bin/env bash
# Installs the library from a build tree into a temporary prefix, then builds
# and runs the consumer programs against the installed copy only: C programs
# (one of them on the thread pool) through pkg-config, and C and C++
# programs through find_package.
# Usage: tests/consumer/run.sh [BUILD_DIR]   (default: build)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
for f in lib/libnolcnv.so.1 lib/libnolcnv.so include/nolcnv.h \
         lib/pkgconfig/nolcnv.pc lib/cmake/nolcnv/nolcnvConfig.cmake \
         lib/cmake/nolcnv/nolcnvConfigVersion.cmake lib/libnolcnv_threads.so.1 \
         include/nolcnv_threads.h lib/pkgconfig/nolcnv-threads.pc; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f" >&2; exit 1; }
done
[ "$(readlink "$prefix/lib/libnolcnv.so")" = libnolcnv.so.1 ] || { echo "bad libnolcnv.so link" >&2; exit 1; }
# The soname link names the release's file (tests/versions checks which).
real=$(readlink "$prefix/lib/libnolcnv.so.1")
case $real in libnolcnv.so.1.*.*) ;; *) echo "bad libnolcnv.so.1 link: $real" >&2; exit 1 ;; esac
[ -f "$prefix/lib/$real" ] || { echo "not installed: lib/$real" >&2; exit 1; }

echo "-- pkg-config"
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
# The row-range, parallel and hq forms came with 1.1.
pkg-config --atleast-version 1.1 nolcnv || { echo "pkg-config: not nolcnv 1.1" >&2; exit 1; }
libdir=$(pkg-config --variable=libdir nolcnv)
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Werror -pedantic "$here/consumer.c" -o "$work/consumer_pc" \
  $(pkg-config --cflags --libs nolcnv) -Wl,-rpath,"$libdir"
loaded=$(ldd "$work/consumer_pc" | awk '/libnolcnv/ {print $3}')
[ "$(realpath "$loaded")" = "$(realpath "$prefix/lib/$real")" ] \
  || { echo "consumer loads $loaded, not the installed library" >&2; exit 1; }
"$work/consumer_pc"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Werror -pedantic "$here/consumer_threads.c" -o "$work/threads_pc" \
  $(pkg-config --cflags --libs nolcnv nolcnv-threads) -Wl,-rpath,"$libdir"
"$work/threads_pc"

echo "-- find_package"
cmake -S "$here" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/cmake" >/dev/null
"$work/cmake/consumer_c"
"$work/cmake/consumer_cpp"
"$work/cmake/consumer_threads"
