import ctypes
import itertools

import numpy as np
import pytest

import models
import nolcnv
from conftest import bayer_frame, c_convert, mosaic

FLIP, MIRROR = 0x01, 0x08
ORIENTATIONS = list(itertools.product((False, True), repeat=2))
SIZES = [(3, 5), (4, 4), (2, 7), (5, 6), (1, 1)]
# Each pattern's phase in nolcnv_conv_buf_12tocol (include/nolcnv.h).
COLOUR_PHASES = [("RGGB", 0), ("GRBG", 1), ("BGGR", 2), ("GBRG", 3)]
# Each pattern's number in nolcnv_conv_buf_12tocol_hq (CNV_BAYER_*).
HQ_PATTERNS = [("RGGB", 0), ("GRBG", 1), ("GBRG", 2), ("BGGR", 3)]
HQ = "nolcnv_conv_buf_12tocol_hq"


@pytest.fixture(scope="module")
def mono():
    with nolcnv.MonoLut(12, black=100, white=3500, gamma=2.2) as lut:
        yield lut


@pytest.fixture(scope="module")
def pseudo():
    with nolcnv.PseudoLut(12, black=50, white=4000, invert=True) as lut:
        lut.palette = np.random.default_rng(7).integers(0, 256, (256, 3))
        yield lut


@pytest.fixture(scope="module")
def colour():
    with nolcnv.ColorLut(12, black=(0, 100, 300), white=(4095, 3000, 2000),
                         gamma=2.2) as lut:
        yield lut


GREY = [(nolcnv.grey8, "nolcnv_conv_buf_12to8", 8),
        (nolcnv.grey24, "nolcnv_conv_buf_12to24", 24),
        (nolcnv.grey32, "nolcnv_conv_buf_12to32", 32)]


def _nbytes(depth, h, w):
    return h * {8: (w + 3) // 4 * 4, 24: (3 * w + 3) // 4 * 4, 32: 4 * w}[depth]


@pytest.mark.parametrize("fn,cname,depth", GREY)
@pytest.mark.parametrize("flip,mirror", ORIENTATIONS)
@pytest.mark.parametrize("size", SIZES)
def test_grey_matches_library_and_model(lib, mono, rng, fn, cname, depth, flip, mirror,
                                        size):
    frame = rng.integers(0, 4096, size, dtype=np.uint16)
    out = nolcnv.output_buffer(fn.__name__, *size)
    fn(frame, mono, flip=flip, mirror=mirror, out=out)
    mode = (FLIP if flip else 0) | (MIRROR if mirror else 0)
    assert out.tobytes() == c_convert(lib, cname, mode, frame, _nbytes(depth, *size), mono)
    assert out.tobytes() == models.grey(depth, frame, mono.table, flip, mirror)


@pytest.mark.parametrize("fn,depth", [(nolcnv.pseudo24, 24), (nolcnv.pseudo32, 32)])
@pytest.mark.parametrize("flip,mirror", ORIENTATIONS)
@pytest.mark.parametrize("size", SIZES)
def test_pseudo_matches_library_and_model(lib, pseudo, rng, fn, depth, flip, mirror, size):
    frame = rng.integers(0, 4096, size, dtype=np.uint16)
    out = nolcnv.output_buffer(fn.__name__, *size)
    fn(frame, pseudo, flip=flip, mirror=mirror, out=out)
    mode = (0x10 if depth == 24 else 0x12) | (FLIP if flip else 0) | (MIRROR if mirror else 0)
    ref = c_convert(lib, "nolcnv_conv_buf_12topseudo", mode, frame,
                    _nbytes(depth, *size), pseudo)
    assert out.tobytes() == ref
    assert out.tobytes() == models.pseudo(depth, frame, pseudo.table, pseudo.palette,
                                          flip, mirror)


@pytest.mark.parametrize("pattern,phase", COLOUR_PHASES)
@pytest.mark.parametrize("size", [(4, 4), (6, 8), (8, 10)])
def test_colour24_matches_library_and_model(lib, colour, rng, pattern, phase, size):
    frame = bayer_frame(rng, *size)
    image = nolcnv.colour24(frame, colour, pattern=pattern, method="bilinear")
    assert image.shape == (*size, 3) and image.flags.c_contiguous
    ref = c_convert(lib, "nolcnv_conv_buf_12tocol", phase << 24, frame,
                    3 * size[0] * size[1], colour)
    assert image.tobytes() == ref
    assert image.tobytes() == models.colour24(frame, colour.tables, phase)


@pytest.mark.parametrize("pattern,phase", COLOUR_PHASES)
@pytest.mark.parametrize("size", [(2, 2), (4, 6), (8, 4)])
def test_colour32_matches_library_and_model(lib, colour, rng, pattern, phase, size):
    frame = bayer_frame(rng, *size)
    image = nolcnv.colour32(frame, colour, pattern=pattern, method="bilinear")
    assert image.shape == size and image.dtype == np.uint32
    ref = c_convert(lib, "nolcnv_conv_buf_12tocol", phase << 24 | 0x10, frame,
                    4 * size[0] * size[1], colour)
    assert image.tobytes() == ref
    assert image.tobytes() == models.colour32(frame, colour.tables, phase)


@pytest.mark.parametrize("fn,fmt,depth", [(nolcnv.colour24, 0x00, 3),
                                          (nolcnv.colour32, 0x10, 4)])
@pytest.mark.parametrize("pattern,number", HQ_PATTERNS)
@pytest.mark.parametrize("size", [(2, 2), (2, 6), (6, 4), (10, 8)])
def test_hq_matches_library(lib, colour, rng, fn, fmt, depth, pattern, number, size):
    frame = bayer_frame(rng, *size)
    ref = c_convert(lib, HQ, number << 24 | fmt, frame, depth * size[0] * size[1], colour)
    image = fn(frame, colour, pattern=pattern, method="hq")
    assert image.shape[:2] == size and image.tobytes() == ref
    assert fn(frame, colour, pattern=pattern).tobytes() == ref  # the default
    rgb = fn(frame, colour, pattern=pattern, method="hq", rgb=True)
    assert rgb.shape == (*size, 3)
    assert rgb.tobytes() == (image[:, :, ::-1] if depth == 3 else
                             image.view(np.uint8).reshape(*size, 4)[:, :, 2::-1]).tobytes()
    out = nolcnv.output_buffer(fn.__name__, *size)
    assert fn(frame, colour, pattern=pattern, method="hq", out=out) is out
    assert out.tobytes() == ref


def test_padded_rows_come_back_as_strided_views(mono, pseudo, rng):
    frame = rng.integers(0, 4096, (3, 5), dtype=np.uint16)
    g8 = nolcnv.grey8(frame, mono)
    assert g8.shape == (3, 5) and g8.strides == (8, 1) and g8.base.shape == (3, 8)
    for fn, lut in ((nolcnv.grey24, mono), (nolcnv.pseudo24, pseudo)):
        bgr = fn(frame, lut)
        assert bgr.shape == (3, 5, 3) and bgr.strides == (16, 3, 1)
        assert not bgr.flags.c_contiguous and bgr.base.shape == (3, 16)
        rgb = fn(frame, lut, rgb=True)
        assert rgb.shape == (3, 5, 3) and np.array_equal(rgb, bgr[:, :, ::-1])
    # no padding: the view is the whole buffer
    assert nolcnv.grey24(rng.integers(0, 4096, (2, 4), dtype=np.uint16),
                         mono).flags.c_contiguous


def test_result_is_a_view_of_out_without_copy(pseudo, colour, rng):
    frame = rng.integers(0, 4096, (4, 6), dtype=np.uint16)
    out = nolcnv.output_buffer("pseudo24", 4, 6)
    image = nolcnv.pseudo24(frame, pseudo, out=out)
    assert np.shares_memory(image, out) and image.base is out
    again = nolcnv.pseudo24(frame, pseudo, out=image.base)
    assert again.base is out
    out32 = nolcnv.output_buffer("colour32", 4, 6)
    rgb = nolcnv.colour32(frame, colour, out=out32, rgb=True)
    assert np.shares_memory(rgb, out32) and rgb.shape == (4, 6, 3)
    words = out32.astype(np.int64)
    assert np.array_equal(rgb[:, :, 0], words >> 16 & 0xFF)
    assert np.array_equal(rgb[:, :, 2], words & 0xFF)


def test_32bit_grey_words_and_rgb_bytes(mono, rng):
    frame = rng.integers(0, 4096, (3, 3), dtype=np.uint16)
    words = nolcnv.grey32(frame, mono)
    v = mono.table[frame].astype(np.uint32)
    assert np.array_equal(words, v * 0x10101)
    assert np.array_equal(nolcnv.grey32(frame, mono, rgb=True), np.repeat(v[..., None], 3, 2))


BAD_OUT = [
    ("dtype", lambda: np.zeros((3, 8), np.uint16)),
    ("shape without padding", lambda: np.zeros((3, 5), np.uint8)),
    ("too many rows", lambda: np.zeros((4, 8), np.uint8)),
    ("not contiguous", lambda: np.zeros((3, 16), np.uint8)[:, ::2]),
    ("read-only", lambda: np.frombuffer(bytes(24), np.uint8).reshape(3, 8)),
]


@pytest.mark.parametrize("what,make", BAD_OUT, ids=[b[0] for b in BAD_OUT])
def test_bad_out_is_refused(mono, rng, what, make):
    frame = rng.integers(0, 4096, (3, 5), dtype=np.uint16)
    out = make()
    before = out.copy()
    with pytest.raises(ValueError):
        nolcnv.grey8(frame, mono, out=out)
    assert np.array_equal(out, before)


@pytest.mark.parametrize("top,clip", [(0, False), (4096, True)])
def test_out_overlapping_the_frame_is_refused(mono, top, clip):
    storage = np.zeros(64, np.uint16)
    frame = storage[:16].reshape(4, 4)
    frame[3, 3] = top  # clipping makes a copy: out still overlaps the caller's frame
    before = frame.copy()
    with pytest.raises(ValueError, match="overlaps"):
        nolcnv.grey8(frame, mono, out=storage.view(np.uint8)[:16].reshape(4, 4),
                     clip=clip)
    assert np.array_equal(frame, before)


def _memory(address, nbytes):
    """A writable uint8 array over memory the library owns."""
    return np.ctypeslib.as_array((ctypes.c_uint8 * nbytes).from_address(address))


# out= laid over memory the conversion reads: (record fixture, conversion,
# frame shape, the memory as a uint8 array, out's layout)
READ_MEMORY = [
    ("mono", "grey8", lambda lut: lut.table, (1, 4096)),
    ("mono", "grey8", lambda lut: _memory(lut.address, 64), (2, 4)),
    ("mono", "grey32", lambda lut: _memory(lut.table.ctypes.data + 4096, 256), (1, 16)),
    ("pseudo", "pseudo24", lambda lut: _memory(lut._rec().green, 512), (4, 4)),
    ("pseudo", "pseudo32", lambda lut: lut.table, (4, 4)),
    ("colour", "colour24", lambda lut: lut.tables.blue, (4, 4)),
    ("colour", "colour32", lambda lut: _memory(lut.address, 320), (2, 2)),
]


@pytest.mark.parametrize("record,kind,memory,shape", READ_MEMORY,
                         ids=[f"{r[1]}-{i}" for i, r in enumerate(READ_MEMORY)])
def test_out_over_the_records_memory_is_refused(request, record, kind, memory, shape):
    lut = request.getfixturevalue(record)
    area = memory(lut)
    dtype = nolcnv.output_buffer(kind, *shape).dtype
    need = nolcnv.output_buffer(kind, *shape).nbytes
    out = area[:need].view(dtype).reshape(nolcnv.output_buffer(kind, *shape).shape)
    before = area.copy()
    with pytest.raises(ValueError, match="overlaps the .*Lut's record, tables or palette"):
        getattr(nolcnv, kind)(np.zeros(shape, np.uint16), lut, out=out)
    assert np.array_equal(area, before)


BAD_FRAMES = [
    ("int32", lambda f: f.astype(np.int32), ValueError),
    ("int16", lambda f: f.astype(np.int16), ValueError),
    ("float", lambda f: f.astype(np.float64), ValueError),
    ("1-D", lambda f: f.ravel(), ValueError),
    ("3-D", lambda f: f[None], ValueError),
    ("list", lambda f: f.tolist(), TypeError),
]


@pytest.mark.parametrize("fn", [nolcnv.grey8, nolcnv.grey24, nolcnv.grey32])
@pytest.mark.parametrize("what,bad,exc", BAD_FRAMES, ids=[b[0] for b in BAD_FRAMES])
def test_bad_frames_are_refused(mono, rng, fn, what, bad, exc):
    frame = rng.integers(0, 4096, (4, 6), dtype=np.uint16)
    with pytest.raises(exc):
        fn(bad(frame), mono)


def _misaligned(frame, writeable, dtype=np.uint16):
    raw = b"\0" + frame.astype(dtype).tobytes()
    samples = np.frombuffer(bytearray(raw) if writeable else raw, dtype, frame.size,
                            offset=1).reshape(frame.shape)
    assert not samples.flags.aligned and samples.flags.writeable == writeable
    return samples


def _every_other_column(frame):
    wider = np.zeros((frame.shape[0], 2 * frame.shape[1]), np.uint16)
    wider[:, ::2] = frame
    return wider[:, ::2]


# Frames the library cannot read as they are, each holding the same samples.
LAYOUTS = [
    ("misaligned", lambda f: _misaligned(f, True)),
    ("misaligned read-only", lambda f: _misaligned(f, False)),
    ("every other column", _every_other_column),
    ("column-major", np.asfortranarray),
    ("rows upward", lambda f: f[::-1].copy()[::-1]),
    ("big-endian", lambda f: f.astype(">u2")),
    ("big-endian misaligned", lambda f: _misaligned(f, True, ">u2")),
]

# Every conversion and the white balance, by the records of this module.
LAYOUT_CALLS = [
    ("grey8", lambda r, f, clip: nolcnv.grey8(f, r["mono"], clip=clip)),
    ("grey24", lambda r, f, clip: nolcnv.grey24(f, r["mono"], flip=True, clip=clip)),
    ("grey32", lambda r, f, clip: nolcnv.grey32(f, r["mono"], clip=clip)),
    ("pseudo24", lambda r, f, clip: nolcnv.pseudo24(f, r["pseudo"], clip=clip)),
    ("pseudo32", lambda r, f, clip: nolcnv.pseudo32(f, r["pseudo"], mirror=True, clip=clip)),
    ("colour24 bilinear", lambda r, f, clip: nolcnv.colour24(
        f, r["colour"], pattern="GRBG", method="bilinear", clip=clip)),
    ("colour24 hq", lambda r, f, clip: nolcnv.colour24(
        f, r["colour"], pattern="GRBG", method="hq", clip=clip)),
    ("colour32 bilinear", lambda r, f, clip: nolcnv.colour32(
        f, r["colour"], pattern="BGGR", method="bilinear", clip=clip)),
    ("colour32 hq", lambda r, f, clip: nolcnv.colour32(
        f, r["colour"], pattern="BGGR", method="hq", clip=clip)),
    ("white balance", lambda r, f, clip: np.array(nolcnv.white_balance(
        f, r["colour"], pattern="GRBG", threads=2))),
]


@pytest.mark.parametrize("layout,make", LAYOUTS, ids=[c[0] for c in LAYOUTS])
@pytest.mark.parametrize("call", [c[1] for c in LAYOUT_CALLS],
                         ids=[c[0] for c in LAYOUT_CALLS])
@pytest.mark.parametrize("hot", [False, True], ids=["", "clipped"])
def test_frames_of_any_layout_convert_as_their_aligned_copy(mono, pseudo, colour, layout,
                                                             make, call, hot):
    records = {"mono": mono, "pseudo": pseudo, "colour": colour}
    scene = np.random.default_rng(3).normal((900, 1800, 1300), 30, (48, 32, 3))
    frame = mosaic(scene.astype(np.uint16), "GRBG")
    if hot:
        frame[1, 2] = 50000  # above the 12-bit tables, in a row white balance skips
    other = make(frame)
    assert np.array_equal(other, frame)
    before = other.copy()
    assert call(records, other, hot).tobytes() == call(records, frame, hot).tobytes()
    assert np.array_equal(other, before) and other.dtype == before.dtype


def test_samples_above_a_narrow_table(mono, pseudo, colour, rng):
    frame = rng.integers(0, 4096, (4, 6), dtype=np.uint16)
    frame[2, 3] = 4096
    for fn, lut in ((nolcnv.grey8, mono), (nolcnv.pseudo32, pseudo),
                    (nolcnv.colour24, colour)):
        with pytest.raises(ValueError, match=r"4096 at \(row, column\) \(2, 3\)"):
            fn(frame, lut)
        clipped = fn(frame, lut, clip=True)
        assert np.array_equal(clipped, fn(np.minimum(frame, 4095), lut))
        assert frame[2, 3] == 4096  # the caller's frame is not changed


def test_frame_subclasses(mono, tmp_path):
    frame = np.arange(24, dtype=np.uint16).reshape(4, 6) * 170
    mapped = np.memmap(tmp_path / "frame.raw", np.uint16, "w+", shape=frame.shape)
    mapped[:] = frame
    assert np.array_equal(nolcnv.grey8(mapped, mono), nolcnv.grey8(frame, mono))
    mapped[1, 2] = 4096
    with pytest.raises(ValueError, match=r"4096 at \(row, column\) \(1, 2\)"):
        nolcnv.grey8(mapped, mono)
    # The library would read the samples under the mask too: a masked sample
    # far above a 1-bit table is not skipped by the check.
    data = np.zeros((1, 8), np.uint16)
    data[0, 7] = 65535
    masked = np.ma.masked_array(data, mask=[[0] * 7 + [1]])
    with nolcnv.MonoLut(1) as tiny:
        for clip in (False, True):
            with pytest.raises(TypeError, match="masked"):
                nolcnv.grey8(masked, tiny, clip=clip)


def test_wide_tables_take_every_sample(rng):
    frame = rng.integers(0, 65536, (4, 6), dtype=np.uint16)
    frame[0, 0] = 65535
    with nolcnv.MonoLut(12, wide=True) as lut:
        assert np.array_equal(nolcnv.grey8(frame, lut), lut.table[frame])
        assert np.array_equal(nolcnv.grey8(frame, lut), lut.table[frame >> 4 << 4])


@pytest.mark.parametrize("fn,size,method", [
    (nolcnv.colour24, (4, 5), "bilinear"), (nolcnv.colour24, (5, 4), "bilinear"),
    (nolcnv.colour24, (2, 8), "bilinear"), (nolcnv.colour32, (3, 4), "bilinear"),
    (nolcnv.colour32, (4, 7), "bilinear"), (nolcnv.colour32, (0, 4), "bilinear"),
    (nolcnv.colour24, (2, 3), "hq"), (nolcnv.colour24, (0, 2), "hq"),
    (nolcnv.colour32, (5, 2), "hq"), (nolcnv.colour32, (2, 0), "hq"),
    (nolcnv.colour24, (100, 51), "hq")])
def test_bayer_sizes_the_kernels_cannot_take(colour, fn, size, method):
    height, width = size
    # the numbers in the order the words name them
    with pytest.raises(ValueError, match=f"even width and height .*, not {width} x {height}$"):
        fn(np.zeros(size, np.uint16), colour, method=method)


@pytest.mark.parametrize("fn", [nolcnv.colour24, nolcnv.colour32])
@pytest.mark.parametrize("method,exc", [("nearest", ValueError), ("HQ", ValueError),
                                        ("", ValueError), (None, TypeError),
                                        (1, TypeError), (b"hq", TypeError)])
def test_unknown_methods_are_refused(colour, fn, method, exc):
    out = nolcnv.output_buffer(fn.__name__, 4, 4)
    out[...] = 7
    with pytest.raises(exc, match="'bilinear', 'hq'"):
        fn(np.zeros((4, 4), np.uint16), colour, method=method, out=out)
    assert (out == 7).all()


def test_hq_without_its_entry_points(monkeypatch, colour, rng):
    # A library built before the demosaic: without the parallel form the
    # frame converts whole; without the call itself method="hq" is refused.
    from nolcnv import _library
    frame = bayer_frame(rng, 512, 512)
    whole = nolcnv.colour24(frame, colour, method="hq", threads=1)
    monkeypatch.delitem(_library._parallel, HQ, raising=False)
    assert nolcnv.colour24(frame, colour, method="hq", threads=4).tobytes() == \
        whole.tobytes()
    monkeypatch.setattr(_library, "has", lambda name: name != HQ)
    for method in ({"method": "hq"}, {}):  # the default too: never another image
        with pytest.raises(RuntimeError, match=f"{HQ}.*method='bilinear'"):
            nolcnv.colour24(frame, colour, **method)
    nolcnv.colour24(frame, colour, method="bilinear")


def test_wrong_record_kind(mono, pseudo, colour):
    frame = np.zeros((4, 4), np.uint16)
    with pytest.raises(TypeError):
        nolcnv.grey8(frame, pseudo)
    with pytest.raises(TypeError):
        nolcnv.pseudo24(frame, mono)
    with pytest.raises(TypeError):
        nolcnv.colour24(frame, mono)
    with pytest.raises(TypeError):
        nolcnv.white_balance(frame, mono)


@pytest.mark.parametrize("method", ["bilinear", "hq"])
def test_colour_refuses_16bit_entries(method):
    with nolcnv.ColorLut(12, entries16=True) as lut:
        with pytest.raises(ValueError, match="entries16"):
            nolcnv.colour32(np.zeros((4, 4), np.uint16), lut, method=method)


def test_empty_frames_give_empty_images(mono, pseudo):
    assert nolcnv.grey8(np.zeros((0, 5), np.uint16), mono).shape == (0, 5)
    assert nolcnv.pseudo24(np.zeros((3, 0), np.uint16), pseudo).shape == (3, 0, 3)
