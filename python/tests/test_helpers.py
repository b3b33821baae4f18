"""auto_levels and white points from white-balance factors, against the
converter that has computed them all along (nolcnv-convert --auto and
--apply-white-balance)."""

import pathlib
import re
import subprocess

import numpy as np
import pytest

import nolcnv
from conftest import mosaic

CONVERTER = pathlib.Path(nolcnv.library_path).parent / "tools" / "nolcnv-convert"


def nearest_rank(samples, percent):
    ordered = np.sort(samples, axis=None)
    return int(ordered[int((ordered.size - 1) * percent // 100)])


@pytest.mark.parametrize("size", [2, 999, 1000, 1001, 2001, 4096])
def test_auto_levels_are_nearest_rank_percentiles(rng, size):
    frame = rng.permutation(np.arange(size, dtype=np.uint16) * 4095 // size)[None]
    black, white = nolcnv.auto_levels(frame)
    # the converter's ranks: (n - 1) // 1000 from either end
    ordered = np.sort(frame, axis=None)
    low = (size - 1) // 1000
    assert (black, white) == (ordered[low], ordered[size - 1 - low])
    assert nolcnv.auto_levels(frame, 25, 75) == (nearest_rank(frame, 25),
                                                 ordered[size - 1 - (size - 1) // 4])


def test_auto_levels_edges(rng):
    assert nolcnv.auto_levels(np.full((4, 4), 7, np.uint16)) == (6, 7)
    assert nolcnv.auto_levels(np.zeros((4, 4), np.uint16)) == (0, 1)
    frame = np.array([[0, 5000, 5000, 5000]], np.uint16)
    assert nolcnv.auto_levels(frame, 0, 100, bits=12) == (0, 4095)
    assert nolcnv.auto_levels(frame, 0, 100) == (0, 5000)
    levels = nolcnv.auto_levels(frame, 0, 100)
    assert isinstance(levels, nolcnv.Levels) and levels.white == 5000
    for kw, exc in (({"low": 50, "high": 40}, ValueError), ({"low": -1}, ValueError),
                    ({"high": "99"}, TypeError), ({"bits": 17}, ValueError)):
        with pytest.raises(exc):
            nolcnv.auto_levels(frame, **kw)
    with pytest.raises(ValueError, match="empty"):
        nolcnv.auto_levels(np.zeros((0, 4), np.uint16))


def test_white_points_keep_the_smallest_factor_at_white():
    assert nolcnv.white_points((200, 100, 50), 100, 4100) == (1100, 2100, 4100)
    assert nolcnv.white_points(nolcnv.WhiteBalance(138, 69, 92), (0, 10, 20), 4095) == (
        2047, 4095, 3076)
    assert nolcnv.white_points((100, 100, 100000), 0, 100) == (100, 100, 1)  # at least +1
    for factors, exc in (((0, 1, 1), ValueError), ((1, 1), ValueError),
                         ((1.5, 1, 1), TypeError)):
        with pytest.raises(exc):
            nolcnv.white_points(factors, 0, 4095)


def test_apply_white_balance_to_a_record():
    with nolcnv.ColorLut(12, black=100, white=4000) as lut:
        lut.apply_white_balance((200, 100, 50))
        assert lut.white == nolcnv.white_points((200, 100, 50), 100, 4000)
        with pytest.raises(ValueError, match="white="):
            lut.apply_white_balance((100, 100, 100))
        lut.apply_white_balance((100, 100, 100), white=3000)
        assert lut.white == (3000, 3000, 3000)


def _bmp(path):
    """(pixel rows as stored, bottom_up) of an uncompressed BMP."""
    data = path.read_bytes()
    offset, width, height, depth = (int.from_bytes(data[10:14], "little"),
                                    int.from_bytes(data[18:22], "little", signed=True),
                                    int.from_bytes(data[22:26], "little", signed=True),
                                    int.from_bytes(data[28:30], "little"))
    stride = (width * depth // 8 + 3) // 4 * 4
    rows = np.frombuffer(data, np.uint8, abs(height) * stride, offset)
    return rows.reshape(abs(height), stride)[:, :width * depth // 8], height > 0


def _convert(tmp_path, frame, *options):
    raw = tmp_path / "frame.raw"
    frame.astype("<u2").tofile(raw)
    out = tmp_path / "out.bmp"
    height, width = frame.shape
    run = subprocess.run([str(CONVERTER), "--width", str(width), "--height", str(height),
                          *options, str(raw), str(out)], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    return _bmp(out), run.stdout


needs_converter = pytest.mark.skipif(not CONVERTER.exists(),
                                     reason=f"no converter at {CONVERTER}")


@needs_converter
def test_auto_levels_agree_with_the_converter(rng, tmp_path):
    frame = rng.normal(1500, 300, (48, 64)).clip(0, 5000).astype(np.uint16)
    (rows, bottom_up), _ = _convert(tmp_path, frame, "--mode", "grey8", "--auto")
    levels = nolcnv.auto_levels(frame, bits=12)
    with nolcnv.MonoLut(12, black=levels.black, white=levels.white) as lut:
        image = nolcnv.grey8(frame, lut, clip=True)
    assert bottom_up and np.array_equal(rows[::-1], image)


# (pattern, the converter's --phase, numbered as the colour conversion)
CONVERTER_PHASES = [("GRBG", 1), ("BGGR", 2)]


@needs_converter
@pytest.mark.parametrize("pattern,phase", CONVERTER_PHASES)
@pytest.mark.parametrize("method", ["bilinear", "hq"])
def test_white_balance_applied_agrees_with_the_converter(rng, tmp_path, pattern, phase,
                                                         method):
    scene = rng.normal((900, 1800, 1300), 40, (64, 64, 3)).clip(0, 4095).astype(np.uint16)
    frame = mosaic(scene, pattern)
    (rows, bottom_up), printed = _convert(
        tmp_path, frame, "--mode", "colour24", "--demosaic", method, "--phase", str(phase),
        "--black", "100", "--white", "3800", "--white-balance", "5", "95",
        "--apply-white-balance")
    with nolcnv.ColorLut(12, black=100, white=3800) as lut:
        wb = nolcnv.white_balance(frame, lut, pattern=pattern, low=5, high=95, offset=100)
        assert re.search(rf"red {wb.red} green {wb.green} blue {wb.blue}$", printed.strip())
        lut.apply_white_balance(wb)
        image = nolcnv.colour24(frame, lut, pattern=pattern, method=method)
    assert not bottom_up and np.array_equal(rows, image.reshape(64, -1))


# (pattern, the converter's --phase)
EVERY_PHASE = [("RGGB", 0), ("GRBG", 1), ("BGGR", 2), ("GBRG", 3)]


@needs_converter
@pytest.mark.parametrize("pattern,phase", EVERY_PHASE)
def test_white_balance_less_the_black_point_as_the_converter_estimates(tmp_path, pattern,
                                                                        phase):
    # A grey wall through a sensor that sees green strongest, on a black
    # level of 256.
    black = 256
    scene = black + np.random.default_rng(phase).normal((700, 1400, 1000), 25, (96, 128, 3))
    frame = mosaic(scene.astype(np.uint16), pattern)
    (rows, _), printed = _convert(
        tmp_path, frame, "--mode", "colour24", "--demosaic", "hq", "--phase", str(phase),
        "--black", str(black), "--white-balance", "5", "95", "--apply-white-balance")
    factors = re.search(r"white balance: red (\d+) green (\d+) blue (\d+)$", printed.strip())

    def wall(**offset):
        with nolcnv.ColorLut(12, black=black) as lut:
            wb = nolcnv.white_balance(frame, lut, pattern=pattern, **offset)
            lut.apply_white_balance(wb)
            image = nolcnv.colour24(frame, lut, pattern=pattern)
        return wb, image, np.ptp(image.reshape(-1, 3).mean(axis=0))

    wb, image, spread = wall()
    assert wb == tuple(int(f) for f in factors.groups()) == wall(offset=black)[0]
    assert np.array_equal(rows, image.reshape(96, -1)) and spread <= 1.5
    # Left in, the black point casts the wall.
    assert wall(offset=0)[2] > 5
