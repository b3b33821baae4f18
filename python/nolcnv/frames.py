"""Camera frames as cameras and drivers send them: samples in their own pixel
format (8- and 16-bit words, GenICam "p" and "Packed", MIPI CSI-2 RAW10 and
RAW12), rows at any stride, read in place from any object with the buffer
protocol and converted with no unpack pass and no copy.

Every argument is checked before the library is called; a failed check
raises and converts nothing."""

import collections
import ctypes

import numpy as np

from . import _library as L
from . import _patterns, _pool
from . import convert as _convert
from ._checks import flag, integer, is_integer
from .records import ColorLut, MonoLut, PseudoLut

# kind: (record type, CNV_TO_* code or {method: code}, the keywords it takes)
_KINDS = {
    "grey8": (MonoLut, L.CNV_TO_GREY8, {"flip", "mirror"}),
    "grey24": (MonoLut, L.CNV_TO_GREY24, {"flip", "mirror", "rgb"}),
    "grey32": (MonoLut, L.CNV_TO_GREY32, {"flip", "mirror", "rgb"}),
    "pseudo24": (PseudoLut, L.CNV_TO_PSEUDO24, {"flip", "mirror", "rgb"}),
    "pseudo32": (PseudoLut, L.CNV_TO_PSEUDO32, {"flip", "mirror", "rgb"}),
    "colour24": (ColorLut, {"hq": L.CNV_TO_HQ24, "bilinear": L.CNV_TO_COLOUR24},
                 {"method", "rgb"}),
    "colour32": (ColorLut, {"hq": L.CNV_TO_HQ32, "bilinear": L.CNV_TO_COLOUR32},
                 {"method", "rgb"}),
}
_KIND_NAMES = ", ".join(repr(k) for k in _KINDS)
# Bytes of one pixel of each kind's image.
_PIXEL_BYTES = {"grey8": 1, "grey24": 3, "grey32": 4, "pseudo24": 3, "pseudo32": 4,
                "colour24": 3, "colour32": 4}

_PATTERN_OF = {number: name for name, number in _patterns.HQ_PATTERN.items()}
_NAME_HINT = ("a GenICam name ('Mono12p', 'BayerRG12p', 'Mono12Packed', 'BayerGB10', ...), "
              "a V4L2 one ('SRGGB12P', 'Y10P', ...) or a format code")

# code, name, significant bits of a sample, Bayer pattern name (None: mono)
_Format = collections.namedtuple("_Format", "code name bits pattern")


def _entry(name):
    if not L.has(name):
        raise RuntimeError(f"camera frames need {name}, which the libnolcnv loaded from "
                           f"{L.loaded_path()} does not have: a newer build does")
    return getattr(L.lib(), name)


def pixel_format_code(name):
    """The format code (GenICam PFNC, or V4L2's fourcc for the CSI-2
    formats) of a pixel format name: GenICam's ("BayerRG12p",
    "Mono12Packed", ...) or V4L2's ("SRGGB12P", "Y10P", ...), letters in
    any case. ValueError for a name libnolcnv does not read."""
    if not isinstance(name, str):
        raise TypeError(f"a pixel format name must be a str, not {name!r}")
    raw = name.encode("utf-8", "replace")
    code = 0 if b"\0" in raw else _entry("nolcnv_pixel_format_from_name")(raw)
    if code == 0:
        raise ValueError(f"unknown pixel format {name!r}: give {_NAME_HINT}")
    return int(code)


def pixel_format_name(code):
    """The GenICam or V4L2 name of a format code (what a GenICam buffer
    reports as its pixel format). ValueError for a code libnolcnv does not
    read."""
    code = integer("a pixel format code", code, range(1 << 32))
    name = _entry("nolcnv_pixel_format_name")(code)
    if name is None:
        raise ValueError(f"pixel format {code:#010x} is not one libnolcnv reads: give "
                         f"{_NAME_HINT}")
    return name.decode("ascii")


def _format(value):
    """A _Format(code, name, bits, pattern) for a name or a code:
    bits, the significant bits of a sample; pattern, the Bayer pattern
    ("RGGB", ...) the format names, or None for a mono format."""
    if isinstance(value, str):
        code = pixel_format_code(value)
    elif is_integer(value):
        code = int(value)
    else:
        raise TypeError(f"pixel_format must be {_NAME_HINT}, not {value!r}")
    name = pixel_format_name(code)
    bits, pattern = ctypes.c_int32(), ctypes.c_int32()
    _convert._call(_entry("nolcnv_pixel_format_info")(code, ctypes.byref(bits),
                                                      ctypes.byref(pattern)))
    return _Format(code, name, bits.value, _PATTERN_OF.get(pattern.value))


def _bytes(buffer):
    """The buffer's memory as a uint8 array, no copy. It holds the buffer
    (and, through its export, keeps a bytearray from being resized) while
    the array lives."""
    try:
        view = memoryview(buffer)
    except TypeError:
        raise TypeError(f"the frame must be an object with the buffer protocol (bytes, "
                        f"bytearray, memoryview, a numpy array, mmap, ...), not "
                        f"{type(buffer).__name__}") from None
    if view.format == "O":
        # Object pointers are no samples.
        raise TypeError("the frame's buffer holds Python objects, not bytes")
    if not view.c_contiguous:
        raise ValueError("the frame's buffer must be one contiguous run of bytes: a strided "
                         "memoryview or array is not (np.ascontiguousarray copies one)")
    return np.frombuffer(view, np.uint8)


def _layout_bytes(width, height, stride, fmt):
    """Bytes the frame occupies, or None where the library refuses its layout."""
    frame = L.cnv_frame(None, width, height, stride, fmt.code, 0)
    need = ctypes.c_uint64()
    status = _entry("nolcnv_frame_bytes")(ctypes.byref(frame), ctypes.byref(need))
    return need.value if status == L.CNV_OK else None


def _layout(width, height, stride, fmt):
    """(width, height, stride, bytes the frame occupies), checked."""
    width = integer("width", width, range(1 << 31))
    height = integer("height", height, range(1 << 31))
    stride = integer("stride (0: one continuous run)", stride, range(1 << 63))
    need = _layout_bytes(width, height, stride, fmt)
    if need is None:
        row = _layout_bytes(width, 1, 0, fmt)
        if row is None:
            group = 4 if fmt.bits == 10 else 2
            raise ValueError(f"a {fmt.name} row is whole groups of {group} samples: width "
                             f"{width} is not a multiple of {group}")
        if 0 < stride < row:
            raise ValueError(f"stride {stride} is shorter than a {fmt.name} row of {width} "
                             f"samples, {row} bytes")
        raise ValueError(f"a {fmt.name} frame {width} wide and {height} high at stride "
                         f"{stride} is beyond what memory can hold")
    return width, height, stride, need


def _frame(data, width, height, stride, fmt):
    """The checked cnv_frame over data and the bytes it occupies."""
    width, height, stride, need = _layout(width, height, stride, fmt)
    if need > data.size:
        layout = "one continuous run" if stride == 0 else f"rows {stride} bytes apart"
        raise ValueError(f"a {fmt.name} frame {width} wide and {height} high ({layout}) "
                         f"takes {need} bytes; the buffer holds {data.size}")
    return L.cnv_frame(data.ctypes.data, width, height, stride, fmt.code, 0), need


def _depth(lut, fmt):
    if not lut.wide and lut.bits < fmt.bits:
        raise ValueError(f"the {lut.bits}-bit {type(lut).__name__}'s table has fewer levels "
                         f"than {fmt.name}'s {fmt.bits}-bit samples: use a record of "
                         f"{fmt.bits} bits or more, or a wide one")


def _options(kind, given):
    """(record type, conversion code, method or None, rgb) of the kind for
    the keywords given (name: value, None where not given)."""
    if not isinstance(kind, str):
        raise TypeError(f"kind must be one of {_KIND_NAMES}, not {kind!r}")
    if kind not in _KINDS:
        raise ValueError(f"kind must be one of {_KIND_NAMES}, not {kind!r}")
    record, code, takes = _KINDS[kind]
    for name, value in given.items():
        if value is not None and name not in takes:
            raise TypeError(f"{kind} takes no {name}= (it takes "
                            f"{', '.join(sorted(takes))})")
    rgb = given["rgb"] is not None and flag("rgb", given["rgb"])
    if isinstance(code, dict):
        method = "hq" if given["method"] is None else given["method"]
        _convert._method(method)
        return record, code[method], method, rgb
    flip, mirror = (False if given[n] is None else given[n] for n in ("flip", "mirror"))
    return record, code | _convert._orientation(flip, mirror), None, rgb


def _image(kind, out, height, width, frame_region, lut):
    """(buffer, cnv_image stride, whether the buffer is the pixels alone):
    a new buffer, out= in the conversion's own layout (stride 0), or out=
    as pixel rows at a stride of their own."""
    dtype, own = _convert._LAYOUTS[kind]
    own = own(height, width)
    if out is None:
        return np.empty(own, dtype), 0, False
    if not isinstance(out, np.ndarray):
        raise TypeError(f"out must be a numpy array, not {type(out).__name__}")
    if out.dtype != dtype:
        raise ValueError(f"out must have dtype {np.dtype(dtype)}, not {out.dtype}")
    if not out.flags.writeable:
        raise ValueError("out is read-only")
    pixel = _PIXEL_BYTES[kind]
    rows = (height, width, 3) if pixel == 3 else (height, width)
    inner = (3, 1) if pixel == 3 else (out.itemsize,)
    if out.shape == own and out.flags.c_contiguous:
        stride, alone = 0, False
    elif out.shape == rows and out.strides[1:] == inner and (
            height <= 1 or out.strides[0] >= width * pixel):
        # One row or none: any stride that holds a row.
        stride = out.strides[0] if height > 1 else width * pixel
        alone = True
    else:
        raise ValueError(
            f"out must be the conversion's own buffer, shape {own} C-contiguous (rows "
            f"padded as the library pads them; see output_buffer()), or {rows} rows of "
            f"pixels {'3 bytes' if pixel == 3 else 'one item'} apart at a row stride of "
            f"{width * pixel} bytes or more, not shape {out.shape} with strides "
            f"{out.strides}")
    if out.size and _convert._overlaps(out, [frame_region]):
        raise ValueError("out overlaps the frame")
    if out.size and _convert._overlaps(out, lut._regions()):
        raise ValueError(f"out overlaps the {type(lut).__name__}'s record, tables or "
                         f"palette, which the conversion reads")
    return out, stride, alone


def _result(kind, buf, height, width, rgb, alone):
    """The image as the 16-bit call of the kind returns it."""
    if kind == "grey8":
        return buf if alone else buf[:, :width]
    if kind in ("grey24", "pseudo24"):
        image = buf if alone else _convert._bgr(buf, height, width)
        return image[:, :, ::-1] if rgb else image
    if kind == "colour24":
        return buf[:, :, ::-1] if rgb else buf
    if not rgb:
        return buf
    return buf.view(np.uint8).reshape(height, width, 4)[:, :, 2::-1]


def _runner(threads):
    found = _pool.pool_runner(threads)
    return found if found is not None else (L.cnv_runner(), None)


def convert_frame(buffer, width, height, pixel_format, kind, lut, stride=0, *, flip=None,
                  mirror=None, method=None, rgb=None, out=None, threads=None):
    """Converts a frame as a camera sends it: the image the 16-bit call of
    `kind` gives for the frame unpacked to one uint16 word a sample, byte for
    byte, read straight from `buffer` with no unpack pass and no copy.

    buffer: any object with the buffer protocol (bytes, bytearray,
    memoryview, a numpy array of any dtype, mmap, ...), one contiguous run
    of bytes, holding at least frame_bytes() of them from its start.
    width, height: samples a row, rows. pixel_format: a GenICam name
    ("Mono12p", "BayerRG12p", "Mono12Packed", "BayerGB16", ...), a V4L2 one
    ("SRGGB12P", "Y10P", ...) or the format code a GenICam buffer reports.
    stride: bytes from one row's start to the next, at least a packed row;
    0, the default: one continuous run of width x height samples.

    kind and its keywords as the 16-bit calls take them: "grey8" (flip,
    mirror), "grey24", "grey32", "pseudo24", "pseudo32" (flip, mirror, rgb)
    with a MonoLut or PseudoLut; "colour24", "colour32" (method "hq", the
    default, or "bilinear"; rgb) with a ColorLut, the Bayer pattern taken
    from the format. A keyword the kind does not take raises TypeError.

    out: the conversion's own buffer (output_buffer()), or rows of pixels at
    a larger stride (a region of a bigger image): only the pixels are then
    written. Returns the image as the 16-bit call returns it, a view of out
    where given. threads as for the 16-bit calls."""
    fmt = _format(pixel_format)
    record, code, method, rgb = _options(kind, {"flip": flip, "mirror": mirror,
                                                "method": method, "rgb": rgb})
    data = _bytes(buffer)
    address = _convert._check(lut, record)
    colour = record is ColorLut
    if colour:
        if fmt.pattern is None:
            raise ValueError(f"{kind} demosaics a Bayer frame; {fmt.name} is a mono format "
                             f"(grey and pseudo-colour conversions take it)")
        if lut.entries16:
            raise ValueError("the colour conversions read 8-bit entries; a ColorLut made "
                             "with entries16=True is for reading its tables only")
    _depth(lut, fmt)
    frame, need = _frame(data, width, height, stride, fmt)
    width, height = frame.width, frame.height
    if colour:
        least = _convert._METHODS[method][2][kind]
        if width % 2 or height % 2 or width < least or height < least:
            raise ValueError(f"a Bayer frame needs even width and height of at least "
                             f"{least} for {kind} (method={method!r}), not {width} x "
                             f"{height}")
    runner, pool = _runner(threads)
    buf, image_stride, alone = _image(kind, out, height, width,
                                      (data.ctypes.data, need), lut)
    image = L.cnv_image(buf.ctypes.data, image_stride)
    _convert._call(_entry("nolcnv_convert_frame")(code, ctypes.byref(frame), address,
                                                  ctypes.byref(image), runner, pool))
    return _result(kind, buf, height, width, rgb, alone)


def frame_bytes(width, height, pixel_format, stride=0):
    """Bytes a frame of this size, format and stride occupies from its
    start: (height - 1) x stride plus a packed row, or with stride 0 the
    packed run of width x height samples. ValueError for a layout the
    library refuses (a stride shorter than a row, a CSI-2 width that does
    not fill whole groups)."""
    return _layout(width, height, stride, _format(pixel_format))[3]


def _packing(fmt):
    """How the format lays out its samples: "u8", "u16", "lsb" (GenICam p),
    "gev" (GigE Vision Packed) or "csi" (MIPI CSI-2)."""
    if fmt.code >> 24 != 0x01:  # a V4L2 fourcc: no PFNC code has a letter on top
        return "csi"
    occupied = fmt.code >> 16 & 0xFF
    if occupied in (8, 16):
        return "u8" if occupied == 8 else "u16"
    return "gev" if fmt.name.endswith("Packed") else "lsb"


def _unpack_runs(runs, count, packing, bits):
    """The first count samples of each run (a row of runs' bytes) as uint16
    words."""
    i = np.arange(count)
    low_bits = bits - 8
    if packing == "u8":
        return runs[:, :count].astype(np.uint16)
    if packing == "u16":
        words = runs[:, 0:2 * count:2].astype(np.uint16) | (
            runs[:, 1:2 * count:2].astype(np.uint16) << 8)
        return words & np.uint16((1 << bits) - 1)
    if packing == "lsb":
        first = i * bits
        wide = np.zeros((runs.shape[0], runs.shape[1] + 2), np.uint32)
        wide[:, :runs.shape[1]] = runs
        at = first >> 3
        three = wide[:, at] | wide[:, at + 1] << 8 | wide[:, at + 2] << 16
        return (three >> (first & 7).astype(np.uint32) & ((1 << bits) - 1)).astype(np.uint16)
    if packing == "gev":
        base, odd = i // 2 * 3, i % 2
        high = runs[:, base + 2 * odd].astype(np.uint16)
        low = runs[:, base + 1].astype(np.uint16) >> (4 * odd).astype(np.uint16)
        return high << low_bits | low & np.uint16((1 << low_bits) - 1)
    group = 4 if bits == 10 else 2
    base, k = i // group * (group + 1), i % group
    high = runs[:, base + k].astype(np.uint16)
    low = runs[:, base + group].astype(np.uint16) >> (k * low_bits).astype(np.uint16)
    return high << low_bits | low & np.uint16((1 << low_bits) - 1)


def _unpack(data, frame, fmt):
    """The frame as a (height, width) uint16 array of its samples."""
    width, height, stride = frame.width, frame.height, frame.stride
    if width == 0 or height == 0:
        return np.zeros((height, width), np.uint16)
    packing = _packing(fmt)
    if stride == 0:
        runs, count = data[None, :_layout_bytes(width, height, 0, fmt)], width * height
    else:
        row = _layout_bytes(width, 1, 0, fmt)
        runs = np.lib.stride_tricks.as_strided(data, (height, row), (stride, 1),
                                               writeable=False)
        count = width
    return _unpack_runs(runs, count, packing, fmt.bits).reshape(height, width)


def white_balance_frame(buffer, width, height, pixel_format, lut, stride=0, *, low=5,
                        high=95, offset=None, threads=None):
    """white_balance() of a frame as a camera sends it: the factors it gives
    for the frame unpacked, with the Bayer pattern of the format. buffer,
    width, height, pixel_format and stride as for convert_frame; low, high,
    offset (None: the record's black point) and threads as for
    white_balance(). The frame is read in place unless the record's channels
    have black points of their own, which come off an unpacked copy."""
    fmt = _format(pixel_format)
    data = _bytes(buffer)
    address = _convert._check(lut, ColorLut)
    if fmt.pattern is None:
        raise ValueError(f"white balance needs a Bayer frame; {fmt.name} is a mono format")
    _depth(lut, fmt)
    frame, _ = _frame(data, width, height, stride, fmt)
    low, high = _convert._balance_limits(low, high)
    runner, pool = _runner(threads)
    offset, less, each = _convert._balance_offset(lut, offset)
    gains = [ctypes.c_int16() for _ in range(3)]
    results = [ctypes.byref(g) for g in gains]
    if each:
        samples = _convert._less_black(_unpack(data, frame, fmt), lut, fmt.pattern)
        status = _convert._run("nolcnv_whitebalance", threads,
                               _patterns.white_balance_mode(fmt.pattern), frame.width,
                               frame.height, samples.ctypes.data, address, low, high,
                               offset, *results)
    else:
        status = _entry("nolcnv_whitebalance_frame")(ctypes.byref(frame), address, low, high,
                                                     offset, *results, runner, pool)
    return _convert._balance(status, gains, frame.width, frame.height, less, low, high)
