#!/usr/bin/env bash
# Installs the Debian packages a command of this tree needs and lacks: as
# root with apt-get; otherwise names them and stops (exit 1).
# Usage: tools/install-deps.sh demo   what ./demo.sh needs: the build/ tree
#                                     the README configures
#        tools/install-deps.sh test   what ./test.sh needs: every stage
set -euo pipefail
what=${1:-}
case $what in demo|test) ;; *) echo "usage: $0 demo|test" >&2; exit 2 ;; esac

need=()
optional=()  # demo only: without them the tools write BMP only and read no TIFF
header() { [ -f "/usr/include/$1" ] || [ -f "/usr/include/x86_64-linux-gnu/$1" ]; }
module() { /usr/bin/python3 -c "import $1" 2>/dev/null; }

command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
command -v make >/dev/null || need+=(make)
# build/ is configured with the tests and benchmarks, as test.sh's Release
# stage configures it, so that stage reuses it.
[ -f /usr/lib/x86_64-linux-gnu/cmake/GTest/GTestConfig.cmake ] || need+=(libgtest-dev)
[ -d /usr/lib/x86_64-linux-gnu/cmake/benchmark ] || need+=(libbenchmark-dev)
if [ "$what" = demo ]; then
  header png.h || optional+=(libpng-dev)
  header tiffio.h || optional+=(libtiff-dev)
else
  header png.h || need+=(libpng-dev)
  header tiffio.h || need+=(libtiff-dev)
  command -v cc >/dev/null || need+=(gcc)
  command -v nm >/dev/null || need+=(binutils)
  command -v pkg-config >/dev/null || need+=(pkg-config)
  command -v clang >/dev/null && command -v clang++ >/dev/null || need+=(clang)
  ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 \
    || need+=(libclang-rt-14-dev)
  # The Python binding's stage: Debian's interpreter and modules, not a pyenv one.
  [ -x /usr/bin/python3 ] || need+=(python3)
  module numpy || need+=(python3-numpy)
  module pytest || need+=(python3-pytest)
  module setuptools || need+=(python3-setuptools)
  module wheel || need+=(python3-wheel)
  /usr/bin/python3 -m pip --version >/dev/null 2>&1 || need+=(python3-pip)
  module ensurepip || need+=(python3-venv)
  module dask.array || need+=(python3-dask)
  module distributed || need+=(python3-distributed)
  module zarr || need+=(python3-zarr)
  # The GStreamer element, its gst-check tests, the examples and the fake
  # GigE Vision camera (aravissrc comes with libaravis-0.8-0).
  pkg-config --exists gstreamer-video-1.0 2>/dev/null ||
    need+=(libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev)
  command -v gst-launch-1.0 >/dev/null || need+=(gstreamer1.0-tools)
  gst-inspect-1.0 rawvideoparse >/dev/null 2>&1 || need+=(gstreamer1.0-plugins-base)
  gst-inspect-1.0 mp4mux >/dev/null 2>&1 || need+=(gstreamer1.0-plugins-good)
  gst-inspect-1.0 x264enc >/dev/null 2>&1 || need+=(gstreamer1.0-plugins-ugly)
  command -v arv-fake-gv-camera-0.8 >/dev/null || need+=(aravis-tools)
  gst-inspect-1.0 aravissrc >/dev/null 2>&1 || need+=(libaravis-0.8-0)
  module gi || need+=(python3-gi gir1.2-gstreamer-1.0)
fi

missing=("${need[@]}" "${optional[@]}")
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
  exit 0
fi
echo "./$what.sh needs Debian packages that are missing: ${missing[*]}" >&2
echo "  install them with: sudo apt-get install ${missing[*]}" >&2
if [ ${#need[@]} -eq 0 ]; then
  echo "  (going on without them: the tools write BMP only and read no TIFF)" >&2
  exit 0
fi
exit 1
