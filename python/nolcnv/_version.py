"""The binding's version: the release's, whose one record is the project()
line of the tree's CMakeLists.txt. python/install.sh stamps it into the
package it installs as nolcnv/VERSION, as that copy has no CMakeLists.txt
beside it; a source tree (and a build in it) reads CMakeLists.txt itself,
and a package installed from one (`pip install ./python`) its metadata,
which takes the version from here.
`python3 _version.py CMakeLists.txt` prints the version that file gives."""

import pathlib
import re
import sys


def from_cmake(path):
    """The version of CMakeLists.txt at `path`, or "unknown"."""
    try:
        text = pathlib.Path(path).read_text(encoding="utf-8")
    except OSError:
        return "unknown"
    found = re.search(r"^project\(nolcnv VERSION ([0-9]+\.[0-9]+\.[0-9]+)\b", text, re.M)
    return found.group(1) if found else "unknown"


def _read():
    here = pathlib.Path(__file__).resolve().parent
    try:
        return (here / "VERSION").read_text(encoding="ascii").strip()
    except OSError:
        pass
    version = from_cmake(here.parent.parent / "CMakeLists.txt")
    if version == "unknown":
        import importlib.metadata
        try:
            version = importlib.metadata.version("nolcnv")
        except importlib.metadata.PackageNotFoundError:
            pass
    return version


if __name__ == "__main__":
    print(from_cmake(sys.argv[1]))
else:
    __version__ = _read()
