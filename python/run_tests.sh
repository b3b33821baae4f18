#!/usr/bin/env bash
# Installs the Python binding offline into a temporary venv (Debian's
# python3 with its numpy, pytest and setuptools) and runs its tests against
# the installed package and an existing build of the library.
# Usage: python/run_tests.sh [BUILD_DIR]   (default: build, the Release build)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
python=${NOLCNV_PYTHON:-/usr/bin/python3}
[ -e "$build/libnolcnv.so.1" ] || { echo "no $build/libnolcnv.so.1: build the library first" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
NOLCNV_PYTHON=$python "$here/install.sh" "$work/venv"
installed=$("$work/venv/bin/python" -c 'import nolcnv; print(nolcnv.__file__)')
case $installed in
  "$work/venv/"*) ;;
  *) echo "tests would not use the installed package ($installed)" >&2; exit 1 ;;
esac
cd "$work"  # not the source tree: the installed package is the one imported
PYTHONDONTWRITEBYTECODE=1 NOLCNV_TEST_INSTALLED=1 NOLCNV_TEST_LIBRARY=$build/libnolcnv.so.1 \
  "$work/venv/bin/python" -m pytest -q -rs \
  -p no:cacheprovider "$here/tests"
