import os
import re
import subprocess
import sys

import nolcnv
from nolcnv import _library
from conftest import ROOT


PACKAGE_DIR = os.path.dirname(os.path.dirname(nolcnv.__file__))


def _run(code, env=None, **extra):
    """Runs code in a fresh interpreter that sees the nolcnv under test."""
    env = dict(os.environ if env is None else env, **extra)
    env["PYTHONPATH"] = PACKAGE_DIR
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          env=env, cwd="/")


def test_the_package_under_test():
    if os.environ.get("NOLCNV_TEST_INSTALLED"):
        assert not nolcnv.__file__.startswith(str(ROOT)), nolcnv.__file__


def test_loaded_from_the_setting():
    nolcnv.load_library()
    assert nolcnv.loaded_path() == nolcnv.library_path


def test_an_explicit_path_that_fails_names_what_was_tried(tmp_path):
    missing = str(tmp_path / "nowhere" / "libnolcnv.so.1")
    code = ("import nolcnv\n"
            f"nolcnv.library_path = {missing!r}\n"
            "try:\n    nolcnv.MonoLut(8)\n"
            "except nolcnv.LibraryNotFoundError as e:\n    print(e)\n")
    result = _run(code, NOLCNV_LIBRARY=nolcnv.library_path)
    assert result.stdout.startswith(f"cannot load libnolcnv: tried {missing!r} from "
                                    "nolcnv.library_path"), result.stderr
    # a valid NOLCNV_LIBRARY does not stand in for the failed setting
    assert "not replaced" in result.stdout


def test_environment_variable_and_soname(tmp_path):
    ok = _run("import nolcnv; nolcnv.MonoLut(8); print(nolcnv.loaded_path())",
              NOLCNV_LIBRARY=nolcnv.library_path)
    assert ok.stdout.strip() == nolcnv.library_path, ok.stderr
    # With nothing given the dynamic loader is asked for the SONAME.
    env = {k: v for k, v in os.environ.items() if k != "NOLCNV_LIBRARY"}
    env["LD_LIBRARY_PATH"] = str(tmp_path)
    bare = _run("import nolcnv\ntry:\n nolcnv.load_library()\n"
                "except nolcnv.LibraryNotFoundError as e: print('ERR', e)\n"
                "else: print('OK', nolcnv.loaded_path())", env)
    assert bare.stdout.startswith(("OK libnolcnv.so.1", "ERR")), bare.stderr
    if bare.stdout.startswith("ERR"):
        assert "'libnolcnv.so.1' from the installed library" in bare.stdout
    os.symlink(os.path.realpath(nolcnv.library_path), tmp_path / "libnolcnv.so.1")
    found = _run("import nolcnv; nolcnv.load_library(); print(nolcnv.loaded_path())", env)
    assert found.stdout.strip() == "libnolcnv.so.1", found.stderr


def test_a_library_that_is_not_libnolcnv(tmp_path):
    result = _run("import nolcnv\ntry: nolcnv.load_library('libm.so.6')\n"
                  "except nolcnv.LibraryNotFoundError as e: print(e)")
    assert "libm.so.6" in result.stdout and "nolcnv_" in result.stdout


def test_constants_match_the_header():
    header = (ROOT / "include" / "nolcnv.h").read_text()
    defines = dict(re.findall(r"#define (CNV_\w+) \(?(?:\(int\))?(0x[0-9A-Fa-f]+|\d+)u?\)?",
                              header))
    checked = 0
    for name, text in defines.items():
        if hasattr(_library, name):
            value = int(text, 0)
            if value >= 1 << 31:
                value -= 1 << 32
            assert getattr(_library, name) == value, name
            checked += 1
    assert checked >= 25
