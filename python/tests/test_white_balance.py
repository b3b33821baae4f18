import numpy as np
import pytest

import nolcnv
from conftest import mosaic

PATTERNS = ["RGGB", "GRBG", "GBRG", "BGGR"]


def cells(height, width, pattern="RGGB", red=1000, green=2000, blue=1500):
    return mosaic(np.broadcast_to(np.array((red, green, blue), np.uint16),
                                  (height, width, 3)), pattern)


@pytest.fixture(scope="module")
def lut():
    with nolcnv.ColorLut(12) as record:
        yield record


@pytest.mark.parametrize("pattern", PATTERNS)
def test_worked_example(lut, pattern):
    wb = nolcnv.white_balance(cells(50, 20, pattern), lut, pattern=pattern, low=5,
                              high=95, offset=0)
    assert wb == (138, 69, 92)
    assert (wb.red, wb.green, wb.blue) == (138, 69, 92)
    assert isinstance(wb, nolcnv.WhiteBalance)


def test_wide_samples_are_scaled_first():
    with nolcnv.ColorLut(12, wide=True) as wide:
        assert nolcnv.white_balance(cells(50, 20) * 16, wide) == (138, 69, 92)


@pytest.mark.parametrize("height,kw", [(49, {}), (50, {"offset": 900}), (31, {}), (1, {}),
                                       (50, {"low": 60, "high": 40})])
def test_too_few_usable_cells(lut, height, kw):
    with pytest.raises(nolcnv.WhiteBalanceError, match=f"20 wide and {height} high"):
        nolcnv.white_balance(cells(height, 20), lut, **kw)


@pytest.mark.parametrize("kw,exc", [({"low": -1}, ValueError), ({"high": 1 << 31}, ValueError),
                                    ({"low": "5"}, TypeError), ({"high": 95.0}, TypeError),
                                    ({"offset": True}, TypeError),
                                    ({"threads": 0}, ValueError),
                                    ({"threads": "2"}, TypeError)])
def test_bad_arguments(lut, kw, exc):
    with pytest.raises(exc):
        nolcnv.white_balance(cells(50, 20), lut, **kw)


def test_frame_checks(lut):
    for dtype in (np.int32, np.int16):
        with pytest.raises(ValueError, match="uint16"):
            nolcnv.white_balance(cells(50, 20).astype(dtype), lut)
    # another layout is read through a copy
    assert nolcnv.white_balance(np.asfortranarray(cells(50, 20)), lut) == (138, 69, 92)


@pytest.mark.parametrize("pattern", PATTERNS)
@pytest.mark.parametrize("wide", [False, True])
def test_the_records_black_point_is_subtracted(pattern, wide):
    scale = 16 if wide else 1
    blacks = (200, 260, 320)
    lifted = cells(50, 20, pattern, 1000 + blacks[0], 2000 + blacks[1], 1500 + blacks[2])
    with nolcnv.ColorLut(12, wide=wide, black=blacks) as lut:
        # each channel less its own
        assert nolcnv.white_balance(lifted * scale, lut, pattern=pattern) == (138, 69, 92)
        assert nolcnv.white_balance(lifted * scale, lut, pattern=pattern,
                                    offset=0) != (138, 69, 92)
        # Samples at and below the black point, low at 0: taking each
        # channel's black off first keeps the cells the library's offset keeps.
        rng = np.random.default_rng(9)
        noisy = rng.normal(cells(80, 64, pattern, 1260, 2260, 1760), 30).astype(np.uint16)
        dark = rng.random(noisy.shape) < 0.1
        noisy[dark] = rng.integers(0, 262, int(dark.sum()))
        noisy *= scale
        lut.black = 260
        one = nolcnv.white_balance(noisy, lut, pattern=pattern, low=0, high=90)
        assert one == nolcnv.white_balance(noisy, lut, pattern=pattern, low=0, high=90,
                                           offset=260)
        less = nolcnv.convert._less_black(noisy, lut, pattern)
        assert nolcnv.white_balance(less, lut, pattern=pattern, low=0, high=90,
                                    offset=0) == one
