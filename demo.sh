#!/usr/bin/env bash
# Builds the library and its tools (no tests, no benchmarks) in build-demo/
# and runs the demo, which writes every mode's image and a contact sheet to
# build/demo/. Missing Debian packages are installed first when run as root.
set -euo pipefail
cd "$(dirname "$0")"

need=()
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
command -v make >/dev/null || need+=(make)
[ -f /usr/include/png.h ] || need+=(libpng-dev)
[ -f /usr/include/x86_64-linux-gnu/tiffio.h ] || [ -f /usr/include/tiffio.h ] || need+=(libtiff-dev)
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update
    apt-get install -y --no-install-recommends "${need[@]}"
  else
    echo "demo.sh: missing packages: ${need[*]}" >&2
    echo "  install them with: sudo apt-get install ${need[*]}" >&2
    echo "  (libpng-dev and libtiff-dev are optional: without them the tools write BMP only" >&2
    echo "  and read no TIFF; cmake, g++ and make are required)" >&2
    for p in "${need[@]}"; do
      case $p in cmake|g++|make) exit 1 ;; esac
    done
  fi
fi

cmake -S . -B build-demo -DCMAKE_BUILD_TYPE=Release -DNOLCNV_BUILD_TESTS=OFF -DNOLCNV_BUILD_BENCH=OFF >/dev/null
cmake --build build-demo -j "$(nproc 2>/dev/null || echo 2)" --target nolcnv-demo nolcnv-convert
mkdir -p build
build-demo/tools/nolcnv-demo build/demo
echo "Open build/demo/contact_sheet.png; convert your own frames with build-demo/tools/nolcnv-convert --help"
