#!/usr/bin/env bash
# Installs a build into a temporary prefix and reads the version every
# front-end of it reports, each against the project's (CMake's
# PROJECT_VERSION): the pkg-config files, the CMake package through
# find_package, nolcnv-convert and nolcnv-grab --version (which read the
# library's file name), the Python binding installed by python/install.sh and the
# GStreamer plugin as gst-inspect-1.0 shows it, with their licences. A front-end
# whose tools are missing is skipped, naming the Debian package.
# Usage: tests/versions/run.sh VERSION BUILD_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
want=$1
build=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
failed=0
IFS=. read -r major minor patch <<<"$want"

# expect WHAT WANTED GOT
expect() {
  if [ "$2" = "$3" ]; then echo "ok   $1: $3"; else
    echo "FAIL $1: '$3', not '$2'"
    failed=$((failed + 1))
  fi
}
skip() { echo "SKIP $1: no $2 (Debian package $3)"; }

cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; exit 1; }

if command -v pkg-config >/dev/null; then
  export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
  for pc in nolcnv nolcnv-threads; do
    expect "$pc.pc" "$want" "$(pkg-config --modversion $pc)"
  done
  # (request, whether pkg-config grants it)
  for row in "--atleast-version $major.$minor yes" "--atleast-version 1.1 yes" \
             "--exact-version $want yes" "--atleast-version $major.$((minor + 1)) no"; do
    read -r option version granted <<<"$row"
    if pkg-config "$option" "$version" nolcnv; then got=yes; else got=no; fi
    expect "pkg-config $option $version nolcnv" "$granted" "$got"
  done
else
  skip nolcnv.pc pkg-config pkg-config
fi

# (find_package request, the version found or "refused")
probe=0
for row in "$major.$minor|$want" "1.1|$want" "$want EXACT|$want" "$major.0|$want" \
           "$major.$((minor + 1))|refused" "$((major + 1)).0|refused" \
           "$major.$minor.$((patch + 1))|refused"; do
  request=${row%|*}
  dir=$work/probe-$((++probe))
  if cmake -S "$here" -B "$dir" -DCMAKE_PREFIX_PATH="$prefix" -DREQUEST="$request" \
      >"$dir.log" 2>&1; then
    got=$(sed -n 's/^-- found nolcnv //p' "$dir.log")
  else
    got=refused
  fi
  expect "find_package(nolcnv $request)" "${row#*|}" "$got"
done

expect "nolcnv-convert --version" "nolcnv-convert $want (libnolcnv $want)" \
  "$("$prefix/bin/nolcnv-convert" --version 2>&1)"
if [ -x "$prefix/bin/nolcnv-grab" ]; then
  grab=$("$prefix/bin/nolcnv-grab" --version 2>&1)
  expect "nolcnv-grab --version" "nolcnv-grab $want (libnolcnv $want" "${grab%%, Aravis *}"
else
  skip nolcnv-grab "libaravis-0.8 development files" libaravis-dev
fi

if ! /usr/bin/python3 -c 'import ensurepip, numpy, setuptools, wheel' 2>/dev/null; then
  skip binding "a venv with numpy, setuptools and wheel" \
    "python3-venv, python3-numpy, python3-setuptools, python3-wheel"
elif "$root/python/install.sh" "$work/venv" >"$work/venv.log" 2>&1; then
  # Both what the package says and what its metadata says, from outside the tree.
  read -r version meta licence < <(cd "$work" && "$work/venv/bin/python" -c '
import importlib.metadata as m, nolcnv
print(nolcnv.__version__, m.version("nolcnv"), m.metadata("nolcnv")["License"])')
  expect "nolcnv.__version__" "$want" "$version"
  expect "the binding's metadata version" "$want" "$meta"
  expect "the binding's licence" MIT "$licence"
  expect "nolcnv.__version__ in the source tree" "$want" \
    "$(cd "$work" && PYTHONPATH=$root/python /usr/bin/python3 -c 'import nolcnv; print(nolcnv.__version__)')"
  # pip install ./python, in a copy of the tree: it builds in place.
  mkdir "$work/tree" && cp -r "$root/CMakeLists.txt" "$root/python" "$work/tree/"
  /usr/bin/python3 -m venv --system-site-packages "$work/venv-pip" &&
    "$work/venv-pip/bin/python" -m pip install --quiet --no-index --no-build-isolation \
      "$work/tree/python" >"$work/venv-pip.log" 2>&1 || cat "$work/venv-pip.log"
  expect "nolcnv.__version__ after pip install ./python" "$want $want" \
    "$(cd "$work" && "$work/venv-pip/bin/python" -c '
import importlib.metadata as m, nolcnv
print(nolcnv.__version__, m.version("nolcnv"))' 2>&1)"
else
  cat "$work/venv.log"
  expect "python/install.sh" installed failed
fi

plugins=$prefix/lib/gstreamer-1.0
if [ ! -e "$plugins/libgstnolcnv.so" ]; then
  skip "the GStreamer plugin" "GStreamer development files" \
    "libgstreamer1.0-dev, libgstreamer-plugins-base1.0-dev"
elif ! command -v gst-inspect-1.0 >/dev/null; then
  skip "the GStreamer plugin" gst-inspect-1.0 gstreamer1.0-tools
else
  GST_PLUGIN_PATH=$plugins GST_REGISTRY=$work/registry.bin gst-inspect-1.0 nolcnv \
    >"$work/inspect.txt" 2>&1
  field() { awk -v key="$1" '$1 == key { $1 = ""; sub(/^ +/, ""); print; exit }' "$work/inspect.txt"; }
  expect "gst-inspect-1.0 nolcnv: Version" "$want" "$(field Version)"
  expect "gst-inspect-1.0 nolcnv: License" MIT/X11 "$(field License)"
fi

[ "$failed" -eq 0 ]
