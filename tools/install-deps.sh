#!/usr/bin/env bash
# Installs the Debian packages a command of this tree needs and lacks: as
# root with apt-get; otherwise names them and stops (exit 1).
# Usage: tools/install-deps.sh demo       what ./demo.sh needs: the build/
#                                         tree the README configures
#        tools/install-deps.sh python     the README's Python quick start:
#                                         that build, Debian's python3 with
#                                         numpy, Dask and what python/install.sh
#                                         installs with
#        tools/install-deps.sh gstreamer  the README's GStreamer quick start:
#                                         that build with the element, and what
#                                         every example of docs/gstreamer.md runs
#        tools/install-deps.sh test       what ./test.sh needs: every stage
#        tools/install-deps.sh bench      the benchmarks and their peers
#                                         (OpenCV, libvips, valgrind), for
#                                         bench/performance.sh
set -euo pipefail
what=${1:-}
case $what in demo | python | gstreamer | test | bench) ;; *)
  echo "usage: $0 demo|python|gstreamer|test|bench" >&2
  exit 2
  ;;
esac

need=()
optional=() # without them the tools write BMP only and read no TIFF
header() { [ -f "/usr/include/$1" ] || [ -f "/usr/include/x86_64-linux-gnu/$1" ]; }
module() { /usr/bin/python3 -c "import $1" 2>/dev/null; }
element() { gst-inspect-1.0 "$1" >/dev/null 2>&1; }

deps_build() {
  command -v cmake >/dev/null || need+=(cmake)
  command -v g++ >/dev/null || need+=(g++)
  command -v make >/dev/null || need+=(make)
  # build/ is configured with the tests and benchmarks, as test.sh's Release
  # stage configures it, so that stage reuses it.
  [ -f /usr/lib/x86_64-linux-gnu/cmake/GTest/GTestConfig.cmake ] || need+=(libgtest-dev)
  [ -d /usr/lib/x86_64-linux-gnu/cmake/benchmark ] || need+=(libbenchmark-dev)
  if [ "$what" = test ] || [ "$what" = bench ]; then
    header png.h || need+=(libpng-dev)
    header tiffio.h || need+=(libtiff-dev)
  else
    header png.h || optional+=(libpng-dev)
    header tiffio.h || optional+=(libtiff-dev)
  fi
}

# Debian's interpreter and modules, not a pyenv one: python/install.sh makes
# a venv of /usr/bin/python3 that sees them, and installs offline.
deps_python() {
  [ -x /usr/bin/python3 ] || need+=(python3)
  module numpy || need+=(python3-numpy)
  module setuptools || need+=(python3-setuptools)
  module wheel || need+=(python3-wheel)
  /usr/bin/python3 -m pip --version >/dev/null 2>&1 || need+=(python3-pip)
  module ensurepip || need+=(python3-venv)
  # nolcnv.dask
  module dask.array || need+=(python3-dask)
  module distributed || need+=(python3-distributed)
}

# The element, gst-launch-1.0 and every element the examples of
# docs/gstreamer.md (and the element's tests) use; aravissrc and the fake
# GigE Vision camera come with Aravis.
deps_gstreamer() {
  command -v pkg-config >/dev/null || need+=(pkg-config)
  pkg-config --exists gstreamer-video-1.0 gstreamer-check-1.0 gstreamer-app-1.0 2>/dev/null ||
    need+=(libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev)
  command -v gst-launch-1.0 >/dev/null || need+=(gstreamer1.0-tools)
  local e
  for e in rawvideoparse videoconvert videotestsrc appsrc appsink; do
    element $e || { need+=(gstreamer1.0-plugins-base); break; }
  done
  for e in mp4mux qtdemux pngenc pngdec multifilesink autovideosink; do
    element $e || { need+=(gstreamer1.0-plugins-good); break; }
  done
  element x264enc || need+=(gstreamer1.0-plugins-ugly)
  element aravissrc || need+=(libaravis-0.8-0)
  command -v arv-fake-gv-camera-0.8 >/dev/null || need+=(aravis-tools)
  /usr/bin/python3 -c 'import gi; gi.require_version("Gst", "1.0")' 2>/dev/null ||
    need+=(python3-gi gir1.2-gstreamer-1.0)
}

deps_build
case $what in
  python) deps_python ;;
  gstreamer) deps_gstreamer ;;
  test)
    command -v cc >/dev/null || need+=(gcc)
    command -v nm >/dev/null || need+=(binutils)
    command -v clang >/dev/null && command -v clang++ >/dev/null || need+=(clang)
    ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 ||
      need+=(libclang-rt-14-dev)
    deps_python
    module pytest || need+=(python3-pytest)
    module zarr || need+=(python3-zarr)
    deps_gstreamer
    # nolcnv-grab builds against Aravis; its test runs the fake camera.
    pkg-config --exists aravis-0.8 2>/dev/null || need+=(libaravis-dev libusb-1.0-0-dev)
    ;;
  bench)
    # The peers nolcnv_peer and nolcnv_bench measure against, and callgrind
    # for bench/instructions.sh.
    [ -f /usr/lib/x86_64-linux-gnu/cmake/opencv4/OpenCVConfig.cmake ] ||
      [ -f /usr/share/OpenCV/OpenCVConfig.cmake ] || need+=(libopencv-dev)
    command -v pkg-config >/dev/null || need+=(pkg-config)
    pkg-config --exists vips 2>/dev/null || need+=(libvips-dev)
    command -v valgrind >/dev/null || need+=(valgrind)
    ;;
esac

# Each package once, in the order first named.
mapfile -t missing < <(printf '%s\n' "${need[@]}" "${optional[@]}" | awk 'NF && !seen[$0]++')
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
  exit 0
fi
case $what in
  demo | test) for_what="./$what.sh" ;;
  bench) for_what="bench/performance.sh" ;;
  *) for_what="the $what quick start" ;;
esac
echo "$for_what needs Debian packages that are missing: ${missing[*]}" >&2
echo "  install them as root with: apt-get install ${missing[*]}" >&2
if [ ${#need[@]} -eq 0 ]; then
  echo "  (going on without them: the tools write BMP only and read no TIFF)" >&2
  exit 0
fi
exit 1
