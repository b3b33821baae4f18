"""Camera frames in their own pixel formats: each conversion of a packed or
strided frame against the 16-bit call on the same samples, the frames packed
here straight from the formats' definitions."""

import array
import ctypes
import mmap

import numpy as np
import pytest

import nolcnv
from conftest import mosaic


def fourcc(text):
    return sum(ord(c) << 8 * i for i, c in enumerate(text))


# name, code, packing, significant bits, Bayer pattern (None: mono)
FORMATS = [
    ("Mono8", 0x01080001, "u8", 8, None),
    ("Mono12", 0x01100005, "u16", 12, None),
    ("Mono12p", 0x010C0047, "p", 12, None),
    ("Mono10p", 0x010A0046, "p", 10, None),
    ("Mono12Packed", 0x010C0006, "packed", 12, None),
    ("BayerRG12p", 0x010C0059, "p", 12, "RGGB"),
    ("BayerGB10p", 0x010A0054, "p", 10, "GBRG"),
    ("BayerBG12Packed", 0x010C002D, "packed", 12, "BGGR"),
    ("BayerGR10Packed", 0x010C0026, "packed", 10, "GRBG"),
    ("SRGGB12P", fourcc("pRCC"), "csi", 12, "RGGB"),
    ("SGRBG10P", fourcc("pgAA"), "csi", 10, "GRBG"),
    ("BayerRG16", 0x0110002F, "u16", 16, "RGGB"),
    ("BayerGR8", 0x01080008, "u8", 8, "GRBG"),
]
BY_NAME = {f[0]: f for f in FORMATS}


def pack_run(samples, packing, bits, rng):
    """The bytes of one run of samples in the packing, as its definition
    lays them out; bits the format leaves unused hold noise."""
    s = np.asarray(samples, np.int64).ravel()
    n = s.size
    if packing == "u8":
        return s.astype(np.uint8).tobytes()
    if packing == "u16":
        return s.astype("<u2").tobytes()
    if packing == "p":
        # bit k of the run is bit k % 8 of byte k // 8; sample i from bit i * bits
        stream = (s[:, None] >> np.arange(bits)) & 1
        return np.packbits(stream.astype(np.uint8).ravel(), bitorder="little").tobytes()
    low = bits - 8
    mask = (1 << low) - 1
    if packing == "packed":
        # b0: s0's high 8 bits; b1: s0's low bits, s1's from bit 4; b2: s1's high 8 bits
        pairs = np.zeros(((n + 1) // 2, 2), np.int64)
        pairs.ravel()[:n] = s
        noise = rng.integers(0, 256, len(pairs)) & ~(mask | mask << 4) & 0xFF
        b = np.empty((len(pairs), 3), np.uint8)
        b[:, 0] = pairs[:, 0] >> low
        b[:, 1] = pairs[:, 0] & mask | (pairs[:, 1] & mask) << 4 | noise
        b[:, 2] = pairs[:, 1] >> low
        return b.ravel()[:n // 2 * 3 + 2 * (n % 2)].tobytes()
    # CSI-2: the group's high bytes, then one byte of their low bits, first lowest
    group = 4 if bits == 10 else 2
    g = s.reshape(-1, group)
    b = np.empty((len(g), group + 1), np.uint8)
    b[:, :group] = g >> low
    b[:, group] = sum((g[:, k] & mask) << k * low for k in range(group))
    return b.tobytes()


def pack(words, fmt, stride, rng):
    """The frame in the format: one run (stride 0), or each row packed on
    its own at a stride of its packed row plus `stride` bytes of padding;
    the buffer ends at the last sample's last byte."""
    _, _, packing, bits, _ = BY_NAME[fmt]
    if stride == 0:
        return pack_run(words, packing, bits, rng)
    rows = [pack_run(row, packing, bits, rng) for row in words]
    pitch = len(rows[0]) + stride
    padding = bytes([0xA5]) * stride
    return b"".join(row + padding for row in rows)[:pitch * (len(rows) - 1) + len(rows[0])], \
        pitch


def frame_of(fmt, shape, rng):
    """(the samples, the words to pack): a 16-bit container's words carry
    noise above the format's bits, which the library must ignore."""
    _, _, packing, bits, _ = BY_NAME[fmt]
    samples = rng.integers(0, 1 << bits, shape, dtype=np.uint16)
    words = samples
    if packing == "u16" and bits < 16:
        words = samples | (rng.integers(0, 1 << 16, shape) >> bits << bits).astype(np.uint16)
    return samples, words


def packed(fmt, shape, padding, rng):
    """(samples, buffer, stride argument)."""
    samples, words = frame_of(fmt, shape, rng)
    if padding == 0:
        return samples, pack(words, fmt, 0, rng), 0
    buf, pitch = pack(words, fmt, padding, rng)
    return samples, buf, pitch


_records = {}


@pytest.fixture(scope="module")
def records():
    """A record of each kind for each depth, made once."""
    def get(kind, bits):
        key = (kind, bits)
        if key not in _records:
            top = (1 << bits) - 1
            if kind is nolcnv.ColorLut:
                lut = kind(bits, black=(0, top // 40, top // 20),
                           white=(top, top * 3 // 4, top // 2), gamma=2.2)
            else:
                lut = kind(bits, black=top // 30, white=top * 9 // 10, gamma=2.2)
                if kind is nolcnv.PseudoLut:
                    lut.palette = np.random.default_rng(bits).integers(0, 256, (256, 3))
            _records[key] = lut
        return _records[key]

    yield get
    for lut in _records.values():
        lut.close()
    _records.clear()


RECORD_OF = {"grey": nolcnv.MonoLut, "pseudo": nolcnv.PseudoLut, "colour": nolcnv.ColorLut}

# kind, its keywords
KINDS = [
    ("grey8", {}),
    ("grey8", {"flip": True, "mirror": True}),
    ("grey24", {"mirror": True}),
    ("grey32", {"rgb": True}),
    ("pseudo24", {"flip": True}),
    ("pseudo32", {}),
    ("colour24", {}),
    ("colour24", {"method": "bilinear"}),
    ("colour32", {"rgb": True}),
    ("colour32", {"method": "bilinear"}),
]


def record_for(records, kind, bits):
    return records(RECORD_OF[kind.rstrip("0123456789")], bits)


def sixteen_bit(kind, samples, lut, options, pattern, out=None):
    """The 16-bit call of the kind on the unpacked samples."""
    if kind.startswith("colour"):
        options = dict(options, pattern=pattern)
    return getattr(nolcnv, kind)(samples, lut, out=out, threads=1, **options)


def cases():
    for name, _, packing, _, pattern in FORMATS:
        for kind, options in KINDS:
            colour = kind.startswith("colour")
            if colour and pattern is None:
                continue
            shapes = [(6, 8)] if colour or packing == "csi" else [(5, 7), (6, 8)]
            for shape in shapes:
                for padding in (0, 5):
                    yield pytest.param(name, kind, options, shape, padding,
                                       id=f"{name}-{kind}-{'-'.join(options) or 'plain'}-"
                                          f"{shape[1]}x{shape[0]}-pad{padding}")


@pytest.mark.parametrize("fmt,kind,options,shape,padding", list(cases()))
def test_a_packed_frame_converts_as_its_samples(records, rng, fmt, kind, options, shape,
                                                padding):
    _, code, _, bits, pattern = BY_NAME[fmt]
    samples, buf, stride = packed(fmt, shape, padding, rng)
    assert nolcnv.frame_bytes(shape[1], shape[0], fmt, stride) == len(buf)
    lut = record_for(records, kind, bits)
    want = sixteen_bit(kind, samples, lut, options, pattern)
    for name in (fmt, code):
        got = nolcnv.convert_frame(buf, shape[1], shape[0], name, kind, lut, stride,
                                   **options)
        assert got.shape == want.shape and got.strides == want.strides
        assert got.dtype == want.dtype and np.array_equal(got, want)
    # The whole buffer, the 16-bit call's row padding included.
    mine = nolcnv.output_buffer(kind, *shape)
    theirs = nolcnv.output_buffer(kind, *shape)
    mine[...] = theirs[...] = 0x5A
    sixteen_bit(kind, samples, lut, options, pattern, out=theirs)
    image = nolcnv.convert_frame(buf, shape[1], shape[0], fmt, kind, lut, stride,
                                 out=mine, threads=1, **options)
    assert np.shares_memory(image, mine) and mine.tobytes() == theirs.tobytes()


def _mapped(tmp_path, data, access):
    path = tmp_path / "frame.raw"
    path.write_bytes(data)
    with open(path, "r+b") as f:
        return mmap.mmap(f.fileno(), 0, access=access)


# How a caller may hold the bytes: each gives the same buffer contents.
HOLDERS = [
    ("bytes", lambda data, tmp: data),
    ("bytearray", lambda data, tmp: bytearray(data)),
    ("memoryview", lambda data, tmp: memoryview(data)),
    ("memoryview at an odd address", lambda data, tmp: memoryview(b"\0" + data)[1:]),
    ("numpy uint8", lambda data, tmp: np.frombuffer(data, np.uint8).copy()),
    ("numpy uint8, read-only", lambda data, tmp: np.frombuffer(data, np.uint8)),
    ("numpy uint16", lambda data, tmp: np.frombuffer(data + b"\0" * (len(data) % 2),
                                                     np.uint16).copy()),
    ("array.array", lambda data, tmp: array.array("B", data)),
    ("mmap", lambda data, tmp: _mapped(tmp, data, mmap.ACCESS_WRITE)),
    ("mmap, read-only", lambda data, tmp: _mapped(tmp, data, mmap.ACCESS_READ)),
]


@pytest.mark.parametrize("holder", [h[1] for h in HOLDERS], ids=[h[0] for h in HOLDERS])
def test_any_buffer_holder(records, rng, tmp_path, holder):
    for fmt, kind, padding in (("Mono12p", "grey8", 0), ("BayerRG12p", "colour24", 7)):
        samples, data, stride = packed(fmt, (6, 10), padding, rng)
        lut = record_for(records, kind, 12)
        want = sixteen_bit(kind, samples, lut, {}, "RGGB")
        got = nolcnv.convert_frame(holder(data, tmp_path), 10, 6, fmt, kind, lut, stride)
        assert np.array_equal(got, want)


def test_rows_of_a_2d_array_and_16_bit_words(records, rng):
    # A (height, stride) array of padded rows, and a Mono16 frame as it is.
    samples, data, stride = packed("BayerGB10p", (6, 8), 6, rng)
    rows = np.frombuffer(data + bytes(stride - len(data) % stride), np.uint8).reshape(6, -1)
    lut = record_for(records, "grey8", 10)
    assert np.array_equal(nolcnv.convert_frame(rows, 8, 6, "BayerGB10p", "grey8", lut, stride),
                          nolcnv.grey8(samples, lut))
    words = rng.integers(0, 1 << 16, (4, 6), dtype=np.uint16)
    wide = records(nolcnv.MonoLut, 16)
    assert np.array_equal(nolcnv.convert_frame(words, 6, 4, "Mono16", "grey32", wide),
                          nolcnv.grey32(words, wide))


@pytest.mark.parametrize("make,address", [
    (lambda data: data, lambda buf: np.frombuffer(buf, np.uint8).ctypes.data),
    (bytearray, lambda buf: ctypes.addressof(ctypes.c_char.from_buffer(buf))),
    (lambda data: np.frombuffer(data, np.uint8).copy(), lambda buf: buf.ctypes.data),
], ids=["bytes", "bytearray", "numpy"])
def test_the_frame_is_read_in_place(monkeypatch, records, rng, make, address):
    lib = nolcnv.load_library()
    real = lib.nolcnv_convert_frame
    seen = []

    def spy(code, frame, *rest):
        seen.append(frame._obj.data)
        return real(code, frame, *rest)

    monkeypatch.setattr(lib, "nolcnv_convert_frame", spy)
    _, data, _ = packed("Mono12p", (4, 6), 0, rng)
    buf = make(data)
    nolcnv.convert_frame(buf, 6, 4, "Mono12p", "grey8", record_for(records, "grey8", 12))
    assert seen == [address(buf)]


# The image written into a region of a larger one: the pixels land at the
# region's rows, every other byte stays.
@pytest.mark.parametrize("kind,options", [("grey8", {}), ("grey24", {"flip": True}),
                                          ("pseudo32", {"rgb": True}), ("colour24", {}),
                                          ("colour32", {"method": "bilinear"})])
def test_out_at_a_stride_of_its_own(records, rng, kind, options):
    samples, data, _ = packed("BayerBG12Packed", (6, 10), 0, rng)
    lut = record_for(records, kind, 12)
    want = sixteen_bit(kind, samples, lut, options, "BGGR")
    dtype = nolcnv.output_buffer(kind, 6, 10).dtype
    channels = (3,) if kind.endswith("24") else ()
    canvas = np.full((9, 15) + channels, 0x5A, dtype)
    region = canvas[2:8, 3:13]
    image = nolcnv.convert_frame(data, 10, 6, "BayerBG12Packed", kind, lut, out=region,
                                 **options)
    assert np.shares_memory(image, canvas) and np.array_equal(image, want)
    outside = np.ones(canvas.shape[:2], bool)
    outside[2:8, 3:13] = False
    assert (canvas[outside] == np.array(0x5A, dtype)).all()
    # The image's own view of a padded buffer goes back in as pixel rows.
    again = nolcnv.convert_frame(data, 10, 6, "BayerBG12Packed", kind, lut,
                                 out=np.asarray(region), **options)
    assert np.array_equal(again, want)


@pytest.mark.parametrize("threads", [None, 2, 3])
def test_threads_give_the_bytes_of_one(monkeypatch, records, rng, threads):
    from nolcnv import _library, _pool
    if not nolcnv.threads_available():
        pytest.skip("libnolcnv_threads.so.1 not found beside the library")
    real, calls = _pool._runner, []

    def counted(pool, count, task, opaque):
        calls.append(count)
        return real(pool, count, task, opaque)

    counting = _library.cnv_runner(counted)
    for fmt in ("Mono12p", "BayerRG12p"):
        _, data, stride = packed(fmt, (384, 512), 24, rng)
        for kind, options in (("grey8", {"flip": True}), ("pseudo24", {}), ("colour24", {}),
                              ("colour32", {"method": "bilinear"})):
            if kind.startswith("colour") and fmt == "Mono12p":
                continue
            lut = record_for(records, kind, 12)
            alone = nolcnv.convert_frame(data, 512, 384, fmt, kind, lut, stride, threads=1,
                                         **options)
            monkeypatch.setattr(_pool, "_runner", counting)
            del calls[:]
            again = nolcnv.convert_frame(data, 512, 384, fmt, kind, lut, stride,
                                         threads=threads, **options)
            monkeypatch.setattr(_pool, "_runner", real)
            assert again.tobytes() == alone.tobytes(), (fmt, kind)
            assert calls and calls[0] > 1, (fmt, kind)  # bands on the pool
        if fmt == "BayerRG12p":
            lut = records(nolcnv.ColorLut, 12)
            assert nolcnv.white_balance_frame(data, 512, 384, fmt, lut, stride, low=0,
                                              threads=threads) == \
                nolcnv.white_balance_frame(data, 512, 384, fmt, lut, stride, low=0,
                                           threads=1)


# What is refused before anything is converted: (what, changes to a good
# grey8 call of a 6 x 8 BayerRG12p frame, exception, message)
GOOD = {"buffer": None, "padding": 0, "width": 8, "height": 6, "pixel_format": "BayerRG12p",
        "kind": "grey8", "stride": 0, "options": {}}
REFUSALS = [
    ("buffer a byte short", {"buffer": lambda data: data[:-1]}, ValueError,
     "takes 72 bytes; the buffer holds 71"),
    ("padded buffer a byte short", {"buffer": lambda data: data[:-1], "padding": 8,
                                    "stride": 20}, ValueError,
     "rows 20 bytes apart.* takes 112 bytes; the buffer holds 111"),
    ("stride shorter than a row", {"stride": 11}, ValueError,
     "stride 11 is shorter than a BayerRG12p row of 8 samples, 12 bytes"),
    ("negative stride", {"stride": -12}, ValueError, "stride"),
    ("negative width", {"width": -8}, ValueError, "width"),
    ("float height", {"height": 6.0}, TypeError, "height"),
    ("a CSI-2 width of part of a group", {"pixel_format": "SRGGB10P", "width": 6},
     ValueError, "whole groups of 4"),
    ("unknown name", {"pixel_format": "Mono13p"}, ValueError, "unknown pixel format"),
    ("empty name", {"pixel_format": ""}, ValueError, "unknown pixel format"),
    ("name with a NUL", {"pixel_format": "Mono12p\0"}, ValueError, "unknown pixel format"),
    ("unknown code", {"pixel_format": 0x01100099}, ValueError, "0x01100099"),
    ("code 0", {"pixel_format": 0}, ValueError, "not one libnolcnv reads"),
    ("negative code", {"pixel_format": -1}, ValueError, "code"),
    ("bytes name", {"pixel_format": b"Mono12p"}, TypeError, "pixel_format"),
    ("bool format", {"pixel_format": True}, TypeError, "pixel_format"),
    ("unknown kind", {"kind": "grey16"}, ValueError, "kind"),
    ("kind not a name", {"kind": 0x100}, TypeError, "kind"),
    ("a mono format to colour", {"pixel_format": "Mono12p", "kind": "colour24"}, ValueError,
     "mono format"),
    ("flip of a colour kind", {"kind": "colour24", "options": {"flip": True}}, TypeError,
     "colour24 takes no flip="),
    ("rgb of grey8", {"options": {"rgb": True}}, TypeError, "grey8 takes no rgb="),
    ("method of a grey kind", {"kind": "grey24", "options": {"method": "hq"}}, TypeError,
     "method="),
    ("unknown method", {"kind": "colour32", "options": {"method": "nearest"}}, ValueError,
     "'bilinear', 'hq'"),
    ("flip not a bool", {"options": {"flip": 1}}, TypeError, "flip"),
    ("rgb not a bool", {"kind": "grey24", "options": {"rgb": "yes"}}, TypeError, "rgb"),
    ("threads 0", {"options": {"threads": 0}}, ValueError, "threads"),
    ("odd width to colour", {"kind": "colour24", "width": 7}, ValueError,
     "even width and height"),
    ("bilinear 24-bit colour of 2 rows", {"kind": "colour24", "height": 2,
                                          "options": {"method": "bilinear"}},
     ValueError, "at least 4"),
    ("16-bit samples, 12-bit table", {"pixel_format": "BayerRG16"}, ValueError,
     "fewer levels than BayerRG16's 16-bit samples"),
    ("a list", {"buffer": list}, TypeError, "buffer protocol"),
    ("a str", {"buffer": lambda data: "x" * len(data)}, TypeError, "buffer protocol"),
    ("an object array", {"buffer": lambda data: np.array([object()] * len(data))}, TypeError,
     "Python objects"),
    ("a strided memoryview", {"buffer": lambda data: memoryview(data * 2)[::2]}, ValueError,
     "contiguous"),
    ("a strided array", {"buffer": lambda data: np.frombuffer(data * 2, np.uint8)[::2]},
     ValueError, "contiguous"),
]


@pytest.mark.parametrize("changes,exc,match", [r[1:] for r in REFUSALS],
                         ids=[r[0] for r in REFUSALS])
def test_refused_before_anything_is_written(records, rng, changes, exc, match):
    call = dict(GOOD, **changes)
    _, data, _ = packed("BayerRG12p", (6, 8), call["padding"], rng)
    buf = call["buffer"](data) if call["buffer"] else data
    kind = call["kind"] if call["kind"] in ("grey24", "colour24", "colour32") else "grey8"
    out = nolcnv.output_buffer(kind, 6, 8)  # checked after every refusal above
    out[...] = 0x5A
    with pytest.raises(exc, match=match):
        nolcnv.convert_frame(buf, call["width"], call["height"], call["pixel_format"],
                             call["kind"], record_for(records, kind, 12), call["stride"],
                             out=out, **call["options"])
    assert (out == 0x5A).all()


BAD_OUT = [
    ("dtype", lambda: np.zeros((6, 8), np.uint16), "dtype"),
    ("shape", lambda: np.zeros((6, 9), np.uint8), "shape"),
    ("read-only", lambda: np.frombuffer(bytes(48), np.uint8).reshape(6, 8), "read-only"),
    ("rows upward", lambda: np.zeros((6, 8), np.uint8)[::-1], "strides"),
    ("rows overlapping", lambda: np.lib.stride_tricks.as_strided(
        np.zeros(64, np.uint8), (6, 8), (4, 1)), "strides"),
    ("columns apart", lambda: np.zeros((6, 16), np.uint8)[:, ::2], "strides"),
    ("a list", lambda: [[0] * 8] * 6, "numpy array"),
]


@pytest.mark.parametrize("make,match", [b[1:] for b in BAD_OUT], ids=[b[0] for b in BAD_OUT])
def test_bad_out_is_refused(records, rng, make, match):
    _, data, _ = packed("Mono12p", (6, 8), 0, rng)
    out = make()
    before = np.array(out, copy=True)
    with pytest.raises((ValueError, TypeError), match=match):
        nolcnv.convert_frame(data, 8, 6, "Mono12p", "grey8", record_for(records, "grey8", 12),
                             out=out)
    assert np.array_equal(out, before)


def test_out_over_the_frame_or_the_record_is_refused(records, rng):
    _, data, _ = packed("Mono12", (4, 8), 0, rng)
    lut = record_for(records, "grey8", 12)
    shared = bytearray(data) + bytearray(32)
    over = np.frombuffer(shared, np.uint8)[32:64].reshape(4, 8)
    with pytest.raises(ValueError, match="overlaps the frame"):
        nolcnv.convert_frame(shared, 8, 4, "Mono12", "grey8", lut, out=over)
    with pytest.raises(ValueError, match="overlaps the MonoLut's"):
        nolcnv.convert_frame(data, 8, 4, "Mono12", "grey8", lut,
                             out=lut.table[:32].reshape(4, 8))


def test_wide_records_take_any_depth(rng):
    samples, data, stride = packed("BayerRG16", (6, 8), 3, rng)
    with nolcnv.MonoLut(12, wide=True, gamma=2.2) as lut:
        assert np.array_equal(
            nolcnv.convert_frame(data, 8, 6, "BayerRG16", "grey24", lut, stride),
            nolcnv.grey24(samples, lut))


def test_frames_without_samples(records):
    lut = record_for(records, "grey8", 12)
    assert nolcnv.frame_bytes(0, 5, "Mono12p") == 0
    assert nolcnv.convert_frame(b"", 0, 5, "Mono12p", "grey8", lut).shape == (5, 0)
    assert nolcnv.convert_frame(b"", 7, 0, "Mono12p", "grey24", lut).shape == (0, 7, 3)


def test_frame_bytes():
    # Packed rows end at their last sample's last byte.
    assert nolcnv.frame_bytes(5, 3, "Mono12p") == 23       # 180 bits
    assert nolcnv.frame_bytes(5, 3, "Mono12p", 9) == 2 * 9 + 8
    assert nolcnv.frame_bytes(5, 3, "Mono12Packed", 9) == 2 * 9 + 8
    assert nolcnv.frame_bytes(5, 1, "Mono10p") == 7
    assert nolcnv.frame_bytes(8, 2, "SGRBG10P") == 20
    assert nolcnv.frame_bytes(6, 2, "BayerGB16", 16) == 28
    with pytest.raises(ValueError, match="shorter than a Mono12Packed row of 5 samples, "
                                         "8 bytes"):
        nolcnv.frame_bytes(5, 3, "Mono12Packed", 7)


def test_pixel_format_names_and_codes():
    for name, code, _, _, _ in FORMATS:
        assert nolcnv.pixel_format_code(name) == code
        assert nolcnv.pixel_format_code(name.swapcase()) == code
        assert nolcnv.pixel_format_name(code) == name
        assert nolcnv.pixel_format_name(np.uint32(code)) == name
    # Those a GenICam buffer reports, and V4L2's fourcc
    assert nolcnv.pixel_format_code("Mono10Packed") == 0x010C0004
    assert nolcnv.pixel_format_code("BayerGR8") == 0x01080008
    assert nolcnv.pixel_format_code("Y10P") == fourcc("Y10P")
    assert nolcnv.pixel_format_code("SRGGB12P") == ord("p") | ord("R") << 8 | \
        ord("C") << 16 | ord("C") << 24
    for bad, exc in (("BayerRG13p", ValueError), ("", ValueError), ("Mono12p ", ValueError),
                     (b"Mono8", TypeError), (None, TypeError)):
        with pytest.raises(exc):
            nolcnv.pixel_format_code(bad)
    for bad, exc in ((0, ValueError), (1 << 32, ValueError), (-1, ValueError),
                     (0x01100005 + 0.0, TypeError), ("Mono12", TypeError)):
        with pytest.raises(exc):
            nolcnv.pixel_format_name(bad)


def scene(fmt, height, width, lift=(0, 0, 0)):
    """A Bayer frame of grey-ish cells in the format's pattern and depth."""
    _, _, _, bits, pattern = BY_NAME[fmt]
    scale = (1 << bits) / 4096
    rgb = np.random.default_rng(5).normal((1000, 2000, 1500), 40, (height, width, 3))
    rgb = rgb * scale + np.array(lift)
    return mosaic(np.clip(rgb, 0, (1 << bits) - 1).astype(np.uint16), pattern)


# (the record's black points, offset=) as fractions of full scale
BLACKS = [("one black point", (0.05,) * 3, None), ("a black point each", (0.04, 0.06, 0.05),
                                                    None),
          ("offset given", (0.05,) * 3, 0)]


@pytest.mark.parametrize("fmt", [f[0] for f in FORMATS if f[4]])
@pytest.mark.parametrize("padding", [0, 9])
@pytest.mark.parametrize("blacks,offset", [b[1:] for b in BLACKS], ids=[b[0] for b in BLACKS])
def test_white_balance_of_a_packed_frame(fmt, padding, blacks, offset):
    _, _, packing, bits, pattern = BY_NAME[fmt]
    top = (1 << bits) - 1
    black = tuple(int(b * top) for b in blacks)
    samples = scene(fmt, 64, 40, black)
    rng = np.random.default_rng(1)
    words = samples
    if packing == "u16" and bits < 16:
        words = samples | (rng.integers(0, 1 << 16, samples.shape) >> bits << bits).astype(
            np.uint16)
    data, stride = (pack(words, fmt, 0, rng), 0) if padding == 0 else pack(words, fmt,
                                                                           padding, rng)
    with nolcnv.ColorLut(bits, black=black) as lut:
        want = nolcnv.white_balance(samples, lut, pattern=pattern, offset=offset)
        assert nolcnv.white_balance_frame(data, 40, 64, fmt, lut, stride,
                                          offset=offset) == want
        assert nolcnv.white_balance_frame(data, 40, 64, fmt, lut, stride, offset=offset,
                                          threads=1) == want


def test_white_balance_refusals(rng):
    data = pack(scene("BayerRG12p", 64, 40), "BayerRG12p", 0, rng)
    with nolcnv.ColorLut(12) as lut, nolcnv.MonoLut(12) as mono:
        with pytest.raises(ValueError, match="mono format"):
            nolcnv.white_balance_frame(data, 40, 64, "Mono12p", lut)
        with pytest.raises(nolcnv.WhiteBalanceError, match="40 wide and 30 high"):
            nolcnv.white_balance_frame(data, 40, 30, "BayerRG12p", lut)
        with pytest.raises(ValueError, match="holds 3840"):
            nolcnv.white_balance_frame(data, 40, 65, "BayerRG12p", lut)
        with pytest.raises(ValueError, match="low"):
            nolcnv.white_balance_frame(data, 40, 64, "BayerRG12p", lut, low=-1)
        with pytest.raises(TypeError):
            nolcnv.white_balance_frame(data, 40, 64, "BayerRG12p", mono)
    with nolcnv.ColorLut(8) as narrow:
        with pytest.raises(ValueError, match="fewer levels"):
            nolcnv.white_balance_frame(data, 40, 64, "BayerRG12p", narrow)


def test_a_library_without_the_frame_entry(monkeypatch, records):
    from nolcnv import _library
    monkeypatch.setattr(_library, "has", lambda name: not name.startswith("nolcnv_pixel"))
    with pytest.raises(RuntimeError, match="nolcnv_pixel_format_from_name.*newer build"):
        nolcnv.convert_frame(bytes(72), 8, 6, "Mono12p", "grey8",
                             record_for(records, "grey8", 12))
