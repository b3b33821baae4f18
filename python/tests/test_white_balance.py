import numpy as np
import pytest

import nolcnv

# Where red, the greens and blue sit in a 2x2 cell for each white-balance
# phase: (row, column) of red, blue.
RED_BLUE = {0: ((0, 0), (1, 1)), 1: ((0, 1), (1, 0)), 2: ((1, 0), (0, 1)),
            3: ((1, 1), (0, 0))}


def cells(height, width, phase, red=1000, green=2000, blue=1500):
    frame = np.full((height, width), green, np.uint16)
    (rr, rc), (br, bc) = RED_BLUE[phase]
    frame[rr::2, rc::2] = red
    frame[br::2, bc::2] = blue
    return frame


@pytest.fixture(scope="module")
def lut():
    with nolcnv.ColorLut(12) as record:
        yield record


@pytest.mark.parametrize("phase", range(4))
def test_worked_example(lut, phase):
    wb = nolcnv.white_balance(cells(50, 20, phase), lut, phase=phase, low=5, high=95,
                              offset=0)
    assert wb == (138, 69, 92)
    assert (wb.red, wb.green, wb.blue) == (138, 69, 92)
    assert isinstance(wb, nolcnv.WhiteBalance)


def test_wide_samples_are_scaled_first():
    with nolcnv.ColorLut(12, wide=True) as wide:
        assert nolcnv.white_balance(cells(50, 20, 0) * 16, wide) == (138, 69, 92)


@pytest.mark.parametrize("height,kw", [(49, {}), (50, {"offset": 900}), (31, {}), (1, {}),
                                       (50, {"low": 60, "high": 40})])
def test_too_few_usable_cells(lut, height, kw):
    with pytest.raises(nolcnv.WhiteBalanceError):
        nolcnv.white_balance(cells(height, 20, 0), lut, **kw)


@pytest.mark.parametrize("kw", [{"phase": 4}, {"phase": -1}, {"low": -1},
                                {"high": 1 << 31}])
def test_bad_arguments(lut, kw):
    with pytest.raises(ValueError):
        nolcnv.white_balance(cells(50, 20, 0), lut, **kw)


def test_frame_checks(lut):
    with pytest.raises(ValueError):
        nolcnv.white_balance(cells(50, 20, 0).astype(np.int32), lut)
    with pytest.raises(ValueError):
        nolcnv.white_balance(np.asfortranarray(cells(50, 20, 0)), lut)
