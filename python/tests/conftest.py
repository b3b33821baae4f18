"""Points the binding at the library under test and offers direct calls of
the C entry points through the same CDLL, as references."""

import ctypes
import os
import pathlib
import time

import numpy as np
import pytest

import nolcnv

ROOT = pathlib.Path(__file__).resolve().parents[2]
# run_tests.sh names the build to test; by default the Release build.
nolcnv.library_path = os.environ.get("NOLCNV_TEST_LIBRARY",
                                     str(ROOT / "build" / "libnolcnv.so.1"))


@pytest.fixture(scope="session")
def lib():
    return nolcnv.load_library()


@pytest.fixture
def rng():
    return np.random.default_rng(20240609)


def c_convert(lib, name, mode, frame, nbytes, record):
    """Calls the C entry point `name` directly; returns the bytes it wrote
    into a buffer first filled with 0xA5."""
    out = ctypes.create_string_buffer(b"\xa5" * nbytes, nbytes)
    height, width = frame.shape
    status = getattr(lib, name)(mode, width, height, frame.ctypes.data,
                                ctypes.addressof(out), record.address)
    assert status == 0
    return out.raw


def bayer_frame(rng, height, width, top=4095):
    return rng.integers(0, top + 1, (height, width), dtype=np.uint16)


def mosaic(scene, pattern):
    """The raw Bayer frame of a (height, width, 3) red-green-blue scene in
    the layout the pattern's name spells: row 0's first two colours, then
    row 1's."""
    frame = np.empty(scene.shape[:2], np.uint16)
    for site, colour in enumerate(pattern):
        row, column = divmod(site, 2)
        frame[row::2, column::2] = scene[row::2, column::2, "RGB".index(colour)]
    return frame


def forked(child, what):
    """Runs child() in a forked child process; its exit code: 0 when it
    returned True. A child that hangs for 30 s is killed and fails."""
    pid = os.fork()
    if pid == 0:
        try:
            ok = child()
        except BaseException:
            ok = False
        os._exit(0 if ok else 1)
    for _ in range(300):
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return os.waitstatus_to_exitcode(status)
        time.sleep(0.1)
    os.kill(pid, 9)
    os.waitpid(pid, 0)
    raise AssertionError(f"the forked child hung {what}")
