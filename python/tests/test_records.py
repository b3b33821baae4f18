import copy
import ctypes
import gc
import pickle
import os
import pathlib

import numpy as np
import pytest

import nolcnv

KINDS = [nolcnv.MonoLut, nolcnv.PseudoLut, nolcnv.ColorLut]


@pytest.mark.parametrize("kind,size", zip(KINDS, (64, 112, 320)))
def test_ctypes_layout_matches_the_records(kind, size):
    with kind(8) as lut:
        assert ctypes.sizeof(lut._struct) == size
        assert lut._struct.from_address(lut.address).size == size


@pytest.mark.parametrize("kind,wide,entries16,dtype,count", [
    (nolcnv.MonoLut, False, False, np.uint8, 4096),
    (nolcnv.MonoLut, True, False, np.uint8, 65536),
    (nolcnv.PseudoLut, False, False, np.uint8, 4096),
    (nolcnv.ColorLut, False, True, np.uint16, 4096),
    (nolcnv.ColorLut, True, True, np.uint16, 65536),
])
def test_table_is_a_view_of_the_records_table(kind, wide, entries16, dtype, count):
    kw = {"entries16": True} if entries16 else {}
    with kind(12, wide=wide, **kw) as lut:
        tables = lut.tables if kind is nolcnv.ColorLut else (lut.table,)
        for table in tables:
            assert table.dtype == dtype and table.shape == (count,)
            assert table.flags.writeable
        if entries16 and not wide:
            # 12-bit, gamma 1: entry i is i
            assert np.array_equal(tables[0], np.arange(4096))
        lut.set(invert=True)  # recomputed in place: the view sees it
        assert tables[0][0] == (4095 if entries16 and not wide else
                                65520 if entries16 else 255)


def test_settings_and_their_clamping():
    with nolcnv.MonoLut(12, black=100, white=3000, gamma=2.2, invert=True) as lut:
        assert (lut.black, lut.white, lut.gamma, lut.invert) == (100, 3000, 2.2, True)
        assert lut.table[100] == 255 and lut.table[3000] == 0
        lut.set(black=4000, white=5000)
        assert (lut.black, lut.white) == (4000, 4095)
        with pytest.raises(ValueError, match="black point, 4000, must be below the white "
                                             "point, 100$"):
            lut.white = 100
        assert (lut.black, lut.white) == (4000, 4095)  # unchanged
        lut.invert = False
        assert lut.table[4095] == 255 and lut.gamma == 2.2
    with nolcnv.MonoLut(12) as lut:
        assert lut.table[2047] == 127 and lut.mid == 2055
    for bad in (float("nan"), -1.0):
        with pytest.raises(ValueError, match="gamma"):
            nolcnv.MonoLut(8, gamma=bad)
    with pytest.raises(ValueError):
        nolcnv.MonoLut(8, black=1 << 31)


# (kind, bits, settings, the message): black not below white, as given or
# once white is clamped to the last level.
BLACK_NOT_BELOW_WHITE = [
    (nolcnv.MonoLut, 12, {"black": 4000, "white": 100},
     "black point, 4000, must be below the white point, 100$"),
    (nolcnv.PseudoLut, 12, {"black": 7, "white": 7},
     "black point, 7, must be below the white point, 7$"),
    (nolcnv.MonoLut, 8, {"black": 300, "white": 65535},
     "black point, 300, must be below the white point, 255: white 65535 is above the "
     "last level of the 8-bit record"),
    (nolcnv.PseudoLut, 12, {"black": 5000}, "black point, 5000, .* white point, 4095"),
    (nolcnv.MonoLut, 12, {"black": 0, "white": 0}, "black point, 0, .* white point, 0$"),
    (nolcnv.ColorLut, 12, {"black": (0, 3000, 0), "white": (4095, 2000, 4095)},
     "green black point, 3000, must be below the green white point, 2000$"),
    (nolcnv.ColorLut, 10, {"black": (0, 0, 1023), "entries16": True},
     "blue black point, 1023, must be below the blue white point, 1023$"),
]


@pytest.mark.parametrize("kind,bits,settings,message", BLACK_NOT_BELOW_WHITE)
def test_black_at_or_above_white_is_refused(kind, bits, settings, message):
    with pytest.raises(ValueError, match=message):
        kind(bits, **settings)
    # set() refuses them before changing anything
    settings = dict(settings)
    points = {k: settings.pop(k) for k in ("black", "white") if k in settings}
    with kind(bits, gamma=2.2, **settings) as lut:
        def tables():
            return [t.copy() for t in (lut.tables if kind is nolcnv.ColorLut else [lut.table])]

        before = (lut.black, lut.white, lut.gamma, tables())
        with pytest.raises(ValueError, match=message):
            lut.set(gamma=1.0, **points)
        after = (lut.black, lut.white, lut.gamma, tables())
        assert after[:3] == before[:3] and all(map(np.array_equal, after[3], before[3]))


@pytest.mark.parametrize("kind,bits,settings,used", [
    (nolcnv.MonoLut, 8, {"black": -5, "white": 300}, (0, 255)),
    (nolcnv.PseudoLut, 12, {"black": 4094, "white": 1 << 20}, (4094, 4095)),
    (nolcnv.ColorLut, 12, {"black": (-1, 0, 5), "white": (5000, 4095, 1 << 30)},
     ((0, 0, 5), (4095, 4095, 4095))),
])
def test_clamped_points_read_back_as_used(kind, bits, settings, used):
    with kind(bits, **settings) as lut:
        assert (lut.black, lut.white) == used
        assert lut.settings()["black"] == used[0] and lut.settings()["white"] == used[1]


def test_colour_settings_per_channel():
    with nolcnv.ColorLut(12, black=(0, 100, 200), white=4000) as lut:
        assert lut.black == (0, 100, 200) and lut.white == (4000, 4000, 4000)
        assert lut.black.green == 100
        red, green, blue = lut.tables
        assert red[150] > 0 and green[100] == 0 and blue[200] == 0
        lut.set(gamma=2.2)
        assert lut.black == (0, 100, 200) and lut.gamma == 2.2
        with pytest.raises(ValueError, match="three"):
            lut.set(black=(1, 2))


@pytest.mark.parametrize("bits,kw,exc", [
    (0, {}, ValueError), (17, {}, ValueError), (9, {"entries16": True}, ValueError),
    (12.0, {}, TypeError), (True, {}, TypeError), ("12", {}, TypeError),
])
def test_bad_bits(bits, kw, exc):
    with pytest.raises(exc, match="bits"):
        nolcnv.ColorLut(bits, **kw)


def test_numpy_numbers_and_arrays_as_settings():
    with nolcnv.MonoLut(np.int64(12), black=np.int32(100)) as lut:
        assert (lut.bits, lut.black) == (12, 100)
    with nolcnv.ColorLut(np.uint8(12), black=np.array([0, 40, 80]),
                         white=np.array([4000, 3000, 2000])) as lut:
        assert lut.black == (0, 40, 80) and lut.white == (4000, 3000, 2000)
    with nolcnv.ColorLut(12, black=np.zeros(3, np.int64), gamma=np.float64(1.0)) as lut:
        assert lut.black == (0, 0, 0) and lut.gamma == 1.0


SETTINGS = [
    (nolcnv.MonoLut, dict(bits=12, black=100, white=3000, gamma=2.2, invert=True)),
    (nolcnv.MonoLut, dict(bits=10, wide=True, srgb=True)),
    (nolcnv.PseudoLut, dict(bits=12, black=50, white=4000, gamma=0.7)),
    (nolcnv.ColorLut, dict(bits=12, black=(0, 40, 80), white=(4000, 3000, 2000), gamma=1.8)),
    (nolcnv.ColorLut, dict(bits=14, wide=True, entries16=True, invert=True, srgb=True)),
]


def _tables(lut):
    return [t.copy() for t in (lut.tables if isinstance(lut, nolcnv.ColorLut)
                               else (lut.table,))]


@pytest.mark.parametrize("kind,kw", SETTINGS)
def test_records_pickle_and_copy_as_their_settings(kind, kw):
    bits = kw.pop("bits")
    with kind(bits, **kw) as lut:
        if kind is nolcnv.PseudoLut:
            lut.palette = np.random.default_rng(3).integers(0, 256, (256, 3))
        for duplicate in (lambda r: pickle.loads(pickle.dumps(r)), copy.copy,
                          copy.deepcopy):
            with duplicate(lut) as twin:
                assert type(twin) is kind and twin.address != lut.address
                assert twin.settings().keys() == lut.settings().keys()
                for key, value in lut.settings().items():
                    assert np.array_equal(twin.settings()[key], value), key
                for ours, theirs in zip(_tables(lut), _tables(twin)):
                    assert ours.dtype == theirs.dtype and np.array_equal(ours, theirs)
                twin.set(black=7)  # a record of its own
                assert lut.black != twin.black
    with pytest.raises(nolcnv.RecordClosedError):
        pickle.dumps(lut)


def _switch():
    return ctypes.c_uint8.in_dll(nolcnv.load_library(), "bDosRGBGamma")


def test_srgb_is_a_setting_of_the_record():
    with nolcnv.MonoLut(12) as linear, nolcnv.MonoLut(12, srgb=True) as curved:
        assert curved.srgb and not linear.srgb
        assert curved.table[1000] == 136 and curved.table[13] == 10 and curved.mid == 884
        assert _switch().value == 0  # restored after the computation
        before = linear.table.copy()
        linear.set(gamma=1.0)
        assert np.array_equal(linear.table, before)
        curved.set(srgb=False)
        assert np.array_equal(curved.table, linear.table)
        curved.srgb = True
        assert curved.table[1000] == 136
    # another user of the library in the process keeps its own switch value
    _switch().value = 1
    try:
        with nolcnv.ColorLut(12) as colour:
            assert colour.tables.red[1000] == 62 and not colour.srgb
        assert _switch().value == 1
    finally:
        _switch().value = 0


@pytest.mark.parametrize("kw,exc", [
    ({"black": "5"}, TypeError), ({"white": 100.0}, TypeError), ({"black": True}, TypeError),
    ({"gamma": "2.2"}, TypeError), ({"gamma": True}, TypeError), ({"invert": 1}, TypeError),
    ({"srgb": "yes"}, TypeError), ({"wide": 1}, TypeError), ({"black": 1 << 31}, ValueError),
])
def test_setting_types_are_checked(kw, exc):
    for kind in KINDS:
        with pytest.raises(exc):
            kind(12, **kw)
    with nolcnv.MonoLut(12) as lut:
        if "wide" not in kw:
            with pytest.raises(exc):
                lut.set(**kw)
        assert (lut.black, lut.white, lut.gamma, lut.invert) == (0, 4095, 1.0, False)


def test_palette_read_and_assign():
    with nolcnv.PseudoLut(8) as lut:
        builtin = lut.palette
        assert builtin.shape == (256, 3) and builtin.dtype == np.uint8
        assert builtin[0].tolist() == [0, 0, 0] and builtin[255].tolist() == [255, 255, 255]
        new = np.arange(768).reshape(256, 3) % 256
        lut.palette = new
        assert np.array_equal(lut.palette, new)
        frame = np.array([[0, 1]], np.uint16)
        lut.set(black=0, white=1)  # level 0 -> 0, level 1 -> 255
        assert nolcnv.pseudo24(frame, lut, rgb=True).tolist() == [[new[0].tolist(),
                                                                   new[255].tolist()]]
        for bad in (np.zeros((256, 4)), np.zeros((255, 3)), np.full((256, 3), 256),
                    np.full((256, 3), -1), np.zeros((256, 3), np.float32)):
            with pytest.raises(ValueError):
                lut.palette = bad
        assert np.array_equal(lut.palette, new)


@pytest.fixture
def palette_files(tmp_path):
    rgb = (np.arange(768) * 7 % 256).astype(np.uint8)
    files = {
        "binary": tmp_path / "p.bin",
        "short": tmp_path / "short.bin",
        "text": tmp_path / "p.txt",
        "short text": tmp_path / "short.txt",
    }
    files["binary"].write_bytes(rgb.tobytes())
    files["short"].write_bytes(rgb.tobytes()[:767])
    files["text"].write_text("; comment\r\n" + ",".join(map(str, rgb)) + "\r\n")
    files["short text"].write_text(" ".join(map(str, rgb[:767])))
    return rgb.reshape(256, 3), files


def test_palette_loading(palette_files):
    expected, files = palette_files
    with nolcnv.PseudoLut(8) as lut:
        lut.load_palette(files["binary"], nolcnv.PALETTE_BINARY_RGB)
        assert np.array_equal(lut.palette, expected)
        lut.load_palette(str(files["binary"]), nolcnv.PALETTE_BINARY_PLANES)
        assert np.array_equal(lut.palette, expected.reshape(-1).reshape(3, 256).T)
        lut.load_palette(os.fsencode(files["text"]), nolcnv.PALETTE_TEXT_RGB)
        assert np.array_equal(lut.palette, expected)


def test_palette_errors_leave_the_palette(palette_files, tmp_path):
    _, files = palette_files
    with nolcnv.PseudoLut(8) as lut:
        before = lut.palette
        cases = [
            (FileNotFoundError, tmp_path / "missing.bin", 0),
            (FileNotFoundError, tmp_path, 0),  # a directory
            (FileNotFoundError, files["short"], 1),
            (ValueError, files["short text"], 3),
            (ValueError, files["binary"], 4),
            (ValueError, files["binary"], -1),
            (TypeError, files["binary"], 1.0),
            (TypeError, files["binary"], True),
            (ValueError, "bad\0path", 0),
        ]
        for exc, path, fmt in cases:
            with pytest.raises(exc):
                lut.load_palette(path, fmt)
            assert np.array_equal(lut.palette, before)


def test_palette_out_of_memory_is_memory_error(palette_files, monkeypatch):
    from nolcnv import _library
    _, files = palette_files

    class NoMemory:
        def __getattr__(self, name):
            return lambda *a: _library.CNV_ERR_NOMEM

    with nolcnv.PseudoLut(8) as lut:
        monkeypatch.setattr(_library, "lib", lambda: NoMemory())
        with pytest.raises(MemoryError):
            lut.load_palette(files["binary"])


USES = [
    lambda lut: lut.table if hasattr(lut, "table") else lut.tables,
    lambda lut: lut.set(black=1),
    lambda lut: lut.black,
    lambda lut: lut.bits,
    lambda lut: lut.address,
    lambda lut: lut.__enter__(),
    lambda lut: nolcnv.grey8(np.zeros((2, 2), np.uint16), lut)
    if isinstance(lut, nolcnv.MonoLut) else
    nolcnv.pseudo24(np.zeros((2, 2), np.uint16), lut)
    if isinstance(lut, nolcnv.PseudoLut) else
    nolcnv.colour32(np.zeros((2, 2), np.uint16), lut),
]


@pytest.mark.parametrize("kind", KINDS)
def test_use_after_close_raises(kind):
    lut = kind(8)
    lut.close()
    assert lut.closed
    for use in USES:
        with pytest.raises(nolcnv.RecordClosedError):
            use(lut)
    lut.close()  # a second close does nothing
    if kind is nolcnv.PseudoLut:
        with pytest.raises(nolcnv.RecordClosedError):
            lut.palette
        with pytest.raises(nolcnv.RecordClosedError):
            lut.load_palette("/dev/null")


def _fill_registry(kind):
    """Creates records until the registry refuses; returns them."""
    made = []
    try:
        while len(made) < nolcnv.MAX_LIVE_RECORDS + 1:
            made.append(kind(8))
    except MemoryError:
        pass
    return made


@pytest.mark.parametrize("kind", KINDS)
def test_registry_limit_and_no_leak_over_10000_cycles(kind):
    made = _fill_registry(kind)
    # The registry admits CNV_MAX_LUTS live records of a kind (others may be
    # held by this session's fixtures), and no more.
    assert nolcnv.MAX_LIVE_RECORDS - 3 <= len(made) <= nolcnv.MAX_LIVE_RECORDS
    free = nolcnv.MAX_LIVE_RECORDS - len(made)
    with pytest.raises(MemoryError, match="60 live records"):
        kind(8)
    for lut in made:
        lut.close()
    for _ in range(10_000):
        kind(8).close()
    for _ in range(1_000):
        with kind(8):
            pass
    for _ in range(1_000):
        kind(8)  # dropped: the finaliser frees it
    gc.collect()
    again = _fill_registry(kind)
    assert len(again) == nolcnv.MAX_LIVE_RECORDS - free
    for lut in again:
        lut.close()


def _rss_pages():
    return int(pathlib.Path("/proc/self/statm").read_text().split()[1])


def test_memory_stays_flat_over_create_close_cycles():
    for _ in range(500):
        nolcnv.ColorLut(16, wide=True).close()
    before = _rss_pages()
    for _ in range(10_000):
        nolcnv.ColorLut(12, wide=True).close()
    # three wide tables (~200 KiB) per record: a leak would show as ~2 GB
    assert (_rss_pages() - before) * os.sysconf("SC_PAGE_SIZE") < 16 << 20


def test_view_outlives_close_and_frees_with_the_last_view():
    made = _fill_registry(nolcnv.MonoLut)
    for lut in made[1:]:
        lut.close()
    lut = made[0]
    table = lut.table
    view = table[10:20]
    del table
    lut.close()
    assert lut.closed
    assert view.tolist() == list(range(10, 20))  # memory still the record's
    # The record keeps its registry slot while the view lives.
    left = _fill_registry(nolcnv.MonoLut)
    assert len(left) == len(made) - 1
    del view
    gc.collect()
    extra = nolcnv.MonoLut(8)  # the slot came back with the last view
    for r in left + [extra]:
        r.close()
