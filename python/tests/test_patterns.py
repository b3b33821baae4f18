"""Every Bayer pattern name against the layout it names, on frames mosaicked
from scenes of known colours: a name mapped to the wrong phase fails here."""

import numpy as np
import pytest

import nolcnv
from conftest import mosaic

PATTERNS = ["RGGB", "GRBG", "GBRG", "BGGR"]
PATCH = 16
# (red, green, blue) of four patches, every level distinct within a patch
# and a multiple of 16, so the interpolation's index of a flat patch is the
# level itself (the gradient-corrected kernels' weights sum to 16 as well).
COLOURS = [[(1600, 2400, 800), (320, 960, 3200)],
           [(2880, 480, 1440), (4000, 2000, 64)]]


def scene():
    return np.kron(np.array(COLOURS, np.uint16), np.ones((PATCH, PATCH, 1), np.uint16))


@pytest.fixture(scope="module")
def lut():
    with nolcnv.ColorLut(12) as record:
        yield record


def expected_rgb(lut, rgb):
    return tuple(int(table[level]) for table, level in zip(lut.tables, rgb))


def patch_interiors(image):
    """(colour index, pixels) of each patch, 3 pixels clear of the other
    patches (the interpolation reaches two rows and columns away)."""
    for i, row in enumerate(COLOURS):
        for j, _ in enumerate(row):
            rows = slice(i * PATCH + (3 if i else 0), (i + 1) * PATCH - (0 if i else 3))
            cols = slice(j * PATCH + (3 if j else 0), (j + 1) * PATCH - (0 if j else 3))
            yield COLOURS[i][j], image[rows, cols]


def colours_seen(lut, frame, pattern, method):
    """Whether every patch of both colour images has its scene colour."""
    options = {"pattern": pattern, "method": method, "rgb": True}
    images = [nolcnv.colour24(frame, lut, **options)]
    words = nolcnv.colour32(frame, lut, **options)
    if method == "bilinear":  # one colour per 2x2 cell, right up to the patch edges
        want = np.array([[expected_rgb(lut, c) for c in row] for row in COLOURS], np.uint8)
        if not np.array_equal(words, np.kron(want, np.ones((PATCH, PATCH, 1), np.uint8))):
            return False
    else:
        images.append(words)
    return all((pixels == expected_rgb(lut, rgb)).all()
               for image in images for rgb, pixels in patch_interiors(image))


@pytest.mark.parametrize("method", ["bilinear", "hq"])
@pytest.mark.parametrize("pattern", PATTERNS)
def test_colour_conversions_see_the_scene_in_the_named_layout(lut, pattern, method):
    frame = mosaic(scene(), pattern)
    assert colours_seen(lut, frame, pattern, method)
    # and the test tells layouts apart: any other name gives other colours
    for other in set(PATTERNS) - {pattern}:
        assert not colours_seen(lut, frame, other, method), other


def balance_of(frame, lut, pattern):
    try:
        return nolcnv.white_balance(frame, lut, pattern=pattern)
    except nolcnv.WhiteBalanceError:
        return None


def balances(wb, rgb):
    """Whether the factors bring red and blue to green (to the percent)."""
    red, green, blue = rgb
    return (wb is not None and abs(wb.red * red / (wb.green * green) - 1) < 0.02
            and abs(wb.blue * blue / (wb.green * green) - 1) < 0.02)


@pytest.mark.parametrize("pattern", PATTERNS)
def test_white_balance_reads_the_named_layout(lut, pattern):
    rgb = (1000, 2000, 1500)
    frame = mosaic(np.broadcast_to(np.array(rgb, np.uint16), (64, 64, 3)), pattern)
    assert balances(balance_of(frame, lut, pattern), rgb)
    for other in set(PATTERNS) - {pattern}:
        assert not balances(balance_of(frame, lut, other), rgb), other


@pytest.mark.parametrize("call", [nolcnv.colour24, nolcnv.colour32, nolcnv.white_balance])
@pytest.mark.parametrize("kw,exc", [({"pattern": 2}, TypeError), ({"phase": 2}, TypeError),
                                    ({"pattern": 0}, TypeError),
                                    ({"pattern": "RGBG"}, ValueError),
                                    ({"pattern": b"RGGB"}, TypeError)])
def test_phase_numbers_and_unknown_names_are_refused(lut, call, kw, exc):
    with pytest.raises(exc) as refused:
        call(np.zeros((64, 64), np.uint16), lut, **kw)
    assert all(name in str(refused.value) for name in PATTERNS)


def test_opencv_names_are_explained(lut):
    with pytest.raises(ValueError, match="BayerBG is 'RGGB'"):
        nolcnv.colour24(np.zeros((4, 4), np.uint16), lut, pattern="BG")
