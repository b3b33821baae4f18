"""LUT records: Python objects that own one library record each."""

import collections
import ctypes
import os
import weakref

import numpy as np

from . import _library as L
from ._checks import flag, gamma as _gamma, int32 as _int32, integer as _integer

Channels = collections.namedtuple("Channels", "red green blue")


class RecordClosedError(ValueError):
    """A record was used after close()."""


def _free(delete, address):
    with L.lock:
        return delete(address)


class _Handle:
    """Owns the library record at address and frees it exactly once: at
    close() when no table view is alive, else when the last view goes."""

    def __init__(self, address, delete):
        self.address = address
        self.views = weakref.WeakSet()
        self.finalizer = weakref.finalize(self, _free, delete, address)
        # Not at interpreter exit: a daemon thread may still be converting
        # with the record, and the process frees everything as it ends.
        self.finalizer.atexit = False


class _TableMemory:
    """What a table or palette view is a view of; keeps the record alive."""

    def __init__(self, handle, address, dtype, count):
        self._handle = handle
        self.__array_interface__ = {
            "shape": (count,),
            "typestr": np.dtype(dtype).str,
            "data": (address, False),
            "version": 3,
        }
        handle.views.add(self)


def _check_bits(bits, least=1):
    return _integer("bits", bits, range(least, L.CNV_MAX_BITS + 1))


def _curve_layout(curve):
    entries = L.CNV_WIDE_ENTRIES if curve.wide_index else curve.levels
    dtype = np.uint16 if curve.flags & L.CNV_FLAG_16BIT_ENTRIES else np.uint8
    return entries, dtype


def _curve_table(handle, curve):
    entries, dtype = _curve_layout(curve)
    return np.asarray(_TableMemory(handle, curve.table, dtype, entries))


def _table_region(curve):
    entries, dtype = _curve_layout(curve)
    return curve.table, entries * np.dtype(dtype).itemsize + L.CNV_TABLE_MARGIN


def _compute(srgb, settings_call, *args):
    """Runs a settings call with the library's process-wide sRGB switch set
    to the record's own setting, and restores the switch."""
    switch = ctypes.c_uint8.in_dll(L.lib(), "bDosRGBGamma")
    with L.lock:  # every table computation the binding makes reads it
        before = switch.value
        switch.value = 1 if srgb else 0
        try:
            settings_call(*args)
        finally:
            switch.value = before


def _points(curve, black, white, channel=""):
    """Refuses a black point that is not below the white point, as given or
    as the record's levels clamp them (the library would lower black to one
    below white and make the curve a threshold)."""
    top = curve.levels - 1
    which = channel + " " if channel else ""
    if black >= white:
        raise ValueError(f"the {which}black point, {black}, must be below the {which}white "
                         f"point, {white}")
    if black >= min(white, top):
        raise ValueError(f"the {which}black point, {black}, must be below the {which}white "
                         f"point, {top}: white {white} is above the last level of the "
                         f"{curve.bits}-bit record")


def _rebuild(kind, settings):
    return kind._from_settings(settings)


class _Record:
    _struct = None
    _create = ""
    _delete = ""

    def __init__(self, bits, flags, least_bits=1, out_range=None):
        bits = _check_bits(bits, least_bits)
        lib = L.lib()
        top = (1 << bits) - 1 if flags & L.CNV_FLAG_16BIT_ENTRIES else 255
        low, high = (0, top) if out_range is None else out_range
        with L.lock:
            address = getattr(lib, self._create)(bits, low, high, flags)
        if not address:
            raise MemoryError(
                f"{type(self).__name__} not created: the library holds {L.CNV_MAX_LUTS} "
                f"live records of this kind already, or memory ran out")
        self._handle = _Handle(address, getattr(lib, self._delete))
        self._srgb = False

    @property
    def closed(self):
        return self._handle is None

    @property
    def address(self):
        """The record's address (its C handle), for calls of your own."""
        return self._live().address

    def _live(self):
        if self._handle is None:
            raise RecordClosedError(f"{type(self).__name__} is closed")
        return self._handle

    def _rec(self):
        return self._struct.from_address(self._live().address)

    def close(self):
        """Frees the record now; if table or palette views are still alive,
        when the last of them goes. Using the record afterwards raises
        RecordClosedError; closing again does nothing."""
        handle, self._handle = self._handle, None
        if handle is None or handle.views:
            return
        status = handle.finalizer()
        if status not in (None, L.CNV_OK):
            raise RuntimeError("the library did not know this record any more "
                               "(was nolcnv_exitlib called?)")

    def __reduce_ex__(self, protocol):
        # Never the C record itself: a pickle or copy is a new record built
        # from these settings, so records travel to other processes.
        return _rebuild, (type(self), self.settings())

    def settings(self):
        """The settings that rebuild this record (what pickle stores): bits,
        out range, creation flags, black, white, gamma, invert, srgb, and a
        pseudo-colour record's palette. Edits made through a table view are
        not among them."""
        curve = self._curves()[0]
        flags = (L.CNV_FLAG_WIDE_INDEX if curve.wide_index else 0) | (
            L.CNV_FLAG_16BIT_ENTRIES if self.entries16 else 0)
        return {"bits": curve.bits, "out_range": (curve.out_min, curve.out_max),
                "flags": flags, "black": self.black, "white": self.white,
                "gamma": self.gamma, "invert": self.invert, "srgb": self._srgb}

    @classmethod
    def _from_settings(cls, settings):
        record = cls.__new__(cls)
        flags = settings["flags"]
        least = L.CNV_MIN_16BIT_BITS if flags & L.CNV_FLAG_16BIT_ENTRIES else 1
        _Record.__init__(record, settings["bits"], flags, least,
                         tuple(settings["out_range"]))
        try:
            record.set(black=settings["black"], white=settings["white"],
                       gamma=settings["gamma"], invert=settings["invert"],
                       srgb=settings["srgb"])
            if "palette" in settings:
                record.palette = settings["palette"]
        except BaseException:
            record.close()
            raise
        return record

    def _regions(self):
        """(address, bytes) of the memory a conversion reads: the record and
        its tables (and palette)."""
        rec = self._rec()
        return [(ctypes.addressof(rec), ctypes.sizeof(rec))] + [
            _table_region(c) for c in self._curves()]

    def __enter__(self):
        self._live()
        return self

    def __exit__(self, *exc):
        self.close()

    def __repr__(self):
        if self._handle is None:
            return f"<{type(self).__name__} closed>"
        return f"<{type(self).__name__} bits={self.bits} wide={self.wide}>"

    @property
    def bits(self):
        return self._curves()[0].bits

    @property
    def wide(self):
        return bool(self._curves()[0].wide_index)

    @property
    def levels(self):
        return self._curves()[0].levels

    @property
    def srgb(self):
        """Whether the tables follow the sRGB curve in place of gamma."""
        self._live()
        return self._srgb

    @srgb.setter
    def srgb(self, value):
        self.set(srgb=value)

    def _covers(self):
        """Largest sample the tables cover."""
        curve = self._curves()[0]
        return 0xFFFF if curve.wide_index else curve.levels - 1


def _mode(current, invert):
    """The mode word for invert= (None: keep the current one)."""
    if invert is None:
        return current
    return L.CNV_MODE_INVERT if flag("invert", invert) else 0


def _srgb(record, srgb):
    if srgb is not None:
        record._srgb = flag("srgb", srgb)
    return record._srgb


class _ToneCurve(_Record):
    """A record with one tone curve: MonoLut and PseudoLut."""

    def __init__(self, bits=12, *, wide=False, black=0, white=None, gamma=1.0,
                 invert=False, srgb=False):
        super().__init__(bits, L.CNV_FLAG_WIDE_INDEX if flag("wide", wide) else 0)
        try:
            self.set(black=black, white=white, gamma=gamma, invert=invert, srgb=srgb)
        except BaseException:
            self.close()
            raise

    def _curve(self):
        raise NotImplementedError

    def _curves(self):
        return (self._curve(),)

    entries16 = property(lambda self: False, doc="Always False: 8-bit entries.")

    def set(self, *, black=None, white=None, gamma=None, invert=None, srgb=None):
        """Changes the given settings and recomputes the table. black must be
        below white (ValueError naming both otherwise), also once white is
        clamped to the table's last level; the library clamps a black point
        below 0 to 0 and a white point outside the levels into them: read
        black and white back for the values in force. srgb=True: the sRGB
        curve in place of gamma."""
        curve = self._curve()
        black = curve.min if black is None else _int32("black", black)
        white = curve.max if white is None else _int32("white", white)
        gamma = curve.gamma if gamma is None else _gamma(gamma)
        mode = _mode(curve.mode, invert)
        _points(curve, black, white)
        srgb = _srgb(self, srgb)
        _compute(srgb, L.lib().nolcnv_convert_set_ex, ctypes.addressof(curve), black,
                 white, mode, gamma)

    black = property(lambda self: self._curve().min,
                     lambda self, v: self.set(black=v), doc="Black point (level).")
    white = property(lambda self: self._curve().max,
                     lambda self, v: self.set(white=v), doc="White point (level).")
    gamma = property(lambda self: self._curve().gamma,
                     lambda self, v: self.set(gamma=v))
    invert = property(lambda self: bool(self._curve().mode & L.CNV_MODE_INVERT),
                      lambda self, v: self.set(invert=v))
    mid = property(lambda self: self._curve().mid,
                   doc="Level where the curve crosses half scale.")

    @property
    def table(self):
        """The record's own table as a writable uint8 view (levels entries,
        65536 when wide). The table never moves while the record lives, so
        the view shows what set() recomputes; a view that outlives close()
        keeps the memory (and registry slot) until the view goes."""
        return _curve_table(self._live(), self._curve())


class MonoLut(_ToneCurve):
    """Monochrome record for grey8/grey24/grey32."""

    _struct = L.cnv_bwlut
    _create = "nolcnv_create_bwlut_ex"
    _delete = "nolcnv_delete_bwlut"

    def _curve(self):
        return self._rec()


class PseudoLut(_ToneCurve):
    """Pseudo-colour record: a tone curve giving palette indices and a
    256-entry palette (the built-in one at creation)."""

    _struct = L.cnv_pseudolut
    _create = "nolcnv_create_pseudolut_ex"
    _delete = "nolcnv_delete_pseudolut_"

    def _curve(self):
        return self._rec().lut

    def settings(self):
        return dict(super().settings(), palette=self.palette)

    def _regions(self):
        rec = self._rec()
        return super()._regions() + [(address, L.CNV_PALETTE_BUFFER_SIZE)
                                     for address in (rec.red, rec.green, rec.blue)]

    @property
    def palette(self):
        """A (256, 3) uint8 copy, columns red, green, blue. Assign a (256, 3)
        array of integers 0-255 to replace the palette."""
        rec = self._rec()
        out = np.empty((L.CNV_PALETTE_ENTRIES, 3), np.uint8)
        for column, address in enumerate((rec.red, rec.green, rec.blue)):
            out[:, column] = np.ctypeslib.as_array(
                (ctypes.c_uint8 * L.CNV_PALETTE_ENTRIES).from_address(address))
        return out

    @palette.setter
    def palette(self, value):
        value = np.asarray(value)
        if value.shape != (L.CNV_PALETTE_ENTRIES, 3):
            raise ValueError(f"palette must have shape (256, 3), not {value.shape}")
        if value.dtype.kind not in "ui":
            raise ValueError(f"palette must hold integers, not {value.dtype}")
        if value.size and (value.min() < 0 or value.max() > 255):
            raise ValueError("palette values must be 0 to 255")
        rec = self._rec()
        value = np.ascontiguousarray(value.T, dtype=np.uint8)
        with L.lock:
            for row, address in zip(value, (rec.red, rec.green, rec.blue)):
                ctypes.memmove(address, row.ctypes.data, L.CNV_PALETTE_ENTRIES)

    def load_palette(self, path, format=L.CNV_PALETTE_BINARY_RGB):
        """Replaces the palette from a file in one of the PALETTE_* formats.
        FileNotFoundError: the file cannot be opened or read, is not a regular
        file, or a binary file is shorter than 768 bytes; TypeError: a format
        that is not an integer; ValueError: a format other than 0-3 or a text
        with fewer than 768 values; MemoryError."""
        format = _integer("palette format", format, range(4))
        raw = os.fsencode(path)
        if b"\0" in raw:
            raise ValueError("palette path holds a NUL byte")
        with L.lock:
            status = L.lib().nolcnv_load_pseudo_lut_(self.address, format, raw)
        if status == L.CNV_ERR_FILE:
            raise FileNotFoundError(
                f"palette file {os.fsdecode(raw)!r} cannot be opened or read, is not a "
                f"regular file, or is too short for a binary palette")
        if status == L.CNV_ERR_ARG:
            raise ValueError(f"{os.fsdecode(raw)!r} holds fewer than 768 palette values")
        if status == L.CNV_ERR_NOMEM:
            raise MemoryError(f"no memory to load palette {os.fsdecode(raw)!r}")
        if status != L.CNV_OK:
            raise RuntimeError(f"palette loader returned status {status:#x}")


def white_points(factors, black, white):
    """Per-channel white points (a Channels triple) that apply white-balance
    factors in percent, as nolcnv-convert --apply-white-balance does: the
    channel with the smallest factor keeps white, the others scale down,
    white_c = black_c + (white - black_c) x smallest / factor_c (truncated,
    at least black_c + 1), so every channel keeps its full output range.
    black is one level or a (red, green, blue) triple."""
    factors = tuple(factors)
    if len(factors) != 3:
        raise ValueError("white-balance factors are three: red, green, blue")
    factors = tuple(_integer("white-balance factor", f) for f in factors)
    if min(factors) <= 0:
        raise ValueError(f"white-balance factors must be above 0, not {factors}")
    blacks = _triple("black", black, None, _int32)
    white = _int32("white", white)
    least = min(factors)
    points = []
    for b, f in zip(blacks, factors):
        span = (white - b) * least
        span = abs(span) // f * (1 if span >= 0 else -1)  # C's truncation
        points.append(b + max(span, 1))
    return Channels(*points)


def _triple(name, value, default, convert):
    if value is None:
        return default
    if np.ndim(value) == 0:
        return (convert(name, value),) * 3
    value = tuple(value)
    if len(value) != 3:
        raise ValueError(f"{name} must be one value or three (red, green, blue)")
    return tuple(convert(name, v) for v in value)


class ColorLut(_Record):
    """Colour record: one tone curve per channel, for colour24/colour32 and
    white_balance. entries16=True makes 16-bit entries (bits 10 or more),
    tables to read only: the conversions refuse such records."""

    _struct = L.cnv_colorlut
    _create = "nolcnv_create_colorlut_ex"
    _delete = "nolcnv_delete_colorlut"

    def __init__(self, bits=12, *, wide=False, entries16=False, black=0, white=None,
                 gamma=1.0, invert=False, srgb=False):
        entries16 = flag("entries16", entries16)
        flags = (L.CNV_FLAG_WIDE_INDEX if flag("wide", wide) else 0) | (
            L.CNV_FLAG_16BIT_ENTRIES if entries16 else 0)
        super().__init__(bits, flags, L.CNV_MIN_16BIT_BITS if entries16 else 1)
        try:
            self.set(black=black, white=white, gamma=gamma, invert=invert, srgb=srgb)
        except BaseException:
            self.close()
            raise

    def _curves(self):
        rec = self._rec()
        return (rec.red, rec.green, rec.blue)

    @property
    def entries16(self):
        return bool(self._rec().flags & L.CNV_FLAG_16BIT_ENTRIES)

    def set(self, *, black=None, white=None, gamma=None, invert=None, srgb=None):
        """As MonoLut.set; black and white are one value for all channels or
        a (red, green, blue) triple. Gamma, invert and srgb are shared."""
        rec = self._rec()
        curves = self._curves()
        black = _triple("black", black, tuple(c.min for c in curves), _int32)
        white = _triple("white", white, tuple(c.max for c in curves), _int32)
        gamma = rec.green.gamma if gamma is None else _gamma(gamma)
        mode = _mode(rec.green.mode, invert)
        for curve, channel, b, w in zip(curves, Channels._fields, black, white):
            _points(curve, b, w, channel)
        srgb = _srgb(self, srgb)
        with L.lock:
            factor = rec.color_factor
            _compute(srgb, L.lib().nolcnv_convert_set_col_ex, ctypes.addressof(rec),
                     *black, *white, mode, gamma, factor * 100.0)
            rec.color_factor = factor  # not ours to change, keep it exact

    def apply_white_balance(self, factors, *, white=None):
        """Sets per-channel white points that apply white-balance factors
        (a WhiteBalance, or red, green, blue percentages), by the rule of
        nolcnv-convert --apply-white-balance: the channel with the smallest
        factor keeps white, the others are lowered in proportion (see
        white_points). white defaults to the record's white point, which
        must then be one for all three channels."""
        if white is None:
            whites = set(self.white)
            if len(whites) != 1:
                raise ValueError("the record's channels have different white points "
                                 "(white balance applied already?): pass white=")
            white = whites.pop()
        self.set(white=white_points(factors, self.black, white))

    black = property(lambda self: Channels(*(c.min for c in self._curves())),
                     lambda self, v: self.set(black=v))
    white = property(lambda self: Channels(*(c.max for c in self._curves())),
                     lambda self, v: self.set(white=v))
    gamma = property(lambda self: self._rec().green.gamma,
                     lambda self, v: self.set(gamma=v))
    invert = property(lambda self: bool(self._rec().green.mode & L.CNV_MODE_INVERT),
                      lambda self, v: self.set(invert=v))
    mid = property(lambda self: Channels(*(c.mid for c in self._curves())))

    @property
    def tables(self):
        """(red, green, blue) views of the record's own tables: uint8, or
        uint16 with entries16."""
        handle = self._live()
        return Channels(*(_curve_table(handle, c) for c in self._curves()))
