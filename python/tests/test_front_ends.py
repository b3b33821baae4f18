"""White balance means one thing in every front-end: the converter, the
GStreamer element and the binding, given one tinted scene on a lifted black
level, estimate the same factors less the black point, show a neutral wall
and write the same bytes."""

import os
import pathlib
import re
import shutil
import subprocess

import numpy as np
import pytest

import nolcnv

from conftest import mosaic

BUILD = pathlib.Path(nolcnv.library_path).parent
CONVERTER = BUILD / "tools" / "nolcnv-convert"
PLUGIN = BUILD / "gst" / "libgstnolcnv.so"

# (pattern, the converter's --phase, the element's pattern)
PATTERNS = [("RGGB", 0, "rggb"), ("GRBG", 1, "grbg"), ("BGGR", 2, "bggr"), ("GBRG", 3, "gbrg")]
HEIGHT, WIDTH = 96, 128
BLACK, WHITE = 600, 4095


def scene(seed):
    # A grey wall seen through a sensor that takes green strongest.
    rng = np.random.default_rng(seed)
    wall = BLACK + rng.normal((700, 1400, 1000), 25, (HEIGHT, WIDTH, 3))
    return wall.clip(0, 4095).astype(np.uint16)


def converter(tmp_path, frame, phase, method):
    raw = tmp_path / "frame.raw"
    frame.astype("<u2").tofile(raw)
    out = tmp_path / "converter.bmp"
    run = subprocess.run(
        [str(CONVERTER), "--width", str(WIDTH), "--height", str(HEIGHT), "--mode", "colour24",
         "--demosaic", method, "--phase", str(phase), "--black", str(BLACK), "--white",
         str(WHITE), "--white-balance", "5", "95", "--apply-white-balance", "--verbose",
         str(raw), str(out)], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    factors = re.search(r"white balance: red (\d+) green (\d+) blue (\d+)", run.stdout)
    data = out.read_bytes()
    offset = int.from_bytes(data[10:14], "little")
    # A 24-bit colour image is written top-down with rows of 3 * WIDTH bytes.
    image = np.frombuffer(data, np.uint8, HEIGHT * WIDTH * 3, offset)
    return tuple(int(f) for f in factors.groups()), image.reshape(HEIGHT, WIDTH, 3)


def element(tmp_path, frame, pattern, method):
    raw = tmp_path / "frame.raw"
    frame.astype("<u2").tofile(raw)
    out = tmp_path / "element.bgr"
    env = dict(os.environ, GST_PLUGIN_PATH=str(PLUGIN.parent),
               GST_REGISTRY=str(tmp_path / "registry.bin"))
    run = subprocess.run(
        ["gst-launch-1.0", "-q", "filesrc", f"location={raw}", "!", "rawvideoparse",
         f"width={WIDTH}", f"height={HEIGHT}", "format=gray16-le", "framerate=1/1", "!",
         "nolcnvconvert", "mode=colour", f"method={method}", f"pattern={pattern}", "bits=12",
         f"black={BLACK}", f"white={WHITE}", "white-balance=once", "white-balance-low=5",
         "white-balance-high=95", "!", "video/x-raw,format=BGR", "!", "filesink",
         f"location={out}"], capture_output=True, text=True, env=env, timeout=60)
    assert run.returncode == 0, run.stdout + run.stderr
    # BGR rows of 3 * 128 bytes need no padding to 4.
    return np.frombuffer(out.read_bytes(), np.uint8).reshape(HEIGHT, WIDTH, 3)


def binding(frame, pattern, method):
    with nolcnv.ColorLut(12, black=BLACK, white=WHITE) as lut:
        wb = nolcnv.white_balance(frame, lut, pattern=pattern, low=5, high=95)
        lut.apply_white_balance(wb)
        image = nolcnv.colour24(frame, lut, pattern=pattern, method=method)
    return tuple(wb), image.reshape(HEIGHT, WIDTH, 3)


def channel_spread(image):
    return np.ptp(image.reshape(-1, 3).astype(float).mean(axis=0))


@pytest.mark.skipif(not CONVERTER.exists(), reason=f"no converter at {CONVERTER}")
@pytest.mark.skipif(not PLUGIN.exists(), reason=f"no GStreamer element at {PLUGIN}")
@pytest.mark.skipif(shutil.which("gst-launch-1.0") is None,
                    reason="no gst-launch-1.0 (Debian package gstreamer1.0-tools)")
@pytest.mark.parametrize("pattern,phase,element_pattern", PATTERNS)
@pytest.mark.parametrize("method", ["hq", "bilinear"])
def test_every_front_end_balances_the_same_wall(tmp_path, pattern, phase, element_pattern,
                                                method):
    frame = mosaic(scene(phase), pattern)
    factors, by_converter = converter(tmp_path, frame, phase, method)
    by_element = element(tmp_path, frame, element_pattern, method)
    wb, by_binding = binding(frame, pattern, method)
    assert wb == factors
    assert np.array_equal(by_binding, by_converter)
    assert np.array_equal(by_element, by_converter)
    assert channel_spread(by_converter) <= 1.5
