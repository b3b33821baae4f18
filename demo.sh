#!/usr/bin/env bash
# Builds the library, the thread pool and the tools in build/ (configured as
# the README's build and test.sh's Release stage configure it; tests and
# benchmarks are not built) and runs the demo, which writes every mode's
# image and a contact sheet to build/demo/. Missing Debian packages are
# installed first when run as root (tools/install-deps.sh).
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh demo

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" \
  --target nolcnv nolcnv_threads nolcnv-demo nolcnv-convert
build/tools/nolcnv-demo build/demo
echo "Open build/demo/contact_sheet.png. The library is build/libnolcnv.so.1 (header include/),"
echo "the converter build/tools/nolcnv-convert (--help lists its options)."
