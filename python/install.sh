#!/usr/bin/env bash
# Installs the binding offline into a venv of Debian's python3 (made, with
# the system's numpy, if VENV does not exist yet). The build runs in a copy
# of python/, so nothing (build/, *.egg-info) is left in the tree; the copy
# gets the release's version (nolcnv/VERSION, read off CMakeLists.txt) and
# the tree's LICENSE.
# Usage: python/install.sh VENV
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
venv=${1:?usage: python/install.sh VENV}
python=${NOLCNV_PYTHON:-/usr/bin/python3}
[ -x "$venv/bin/python" ] || "$python" -m venv --system-site-packages "$venv"
copy=$(mktemp -d)
trap 'rm -rf "$copy"' EXIT
cp -r "$here" "$copy/src"
rm -rf "$copy/src/build" "$copy/src"/*.egg-info "$copy/src/nolcnv/VERSION"
version=$("$python" "$here/nolcnv/_version.py" "$here/../CMakeLists.txt")
[ "$version" != unknown ] || { echo "no version in $here/../CMakeLists.txt" >&2; exit 1; }
echo "$version" >"$copy/src/nolcnv/VERSION"
[ -f "$here/../LICENSE" ] && cp "$here/../LICENSE" "$copy/src/LICENSE"
# --no-build-isolation: setuptools from the system, nothing downloaded.
"$venv/bin/python" -m pip install --quiet --no-index --no-build-isolation --no-cache-dir \
  "$copy/src"
