"""Conversions and white balance over numpy arrays.

Every argument is checked before the library is called; a failed check
raises and converts nothing. A frame in a layout the library cannot read
(misaligned, strided, big-endian) is read through one copy. The library
call itself runs without the interpreter lock, so frames convert in
parallel from threads.
"""

import collections
import ctypes
import fractions

import numpy as np

from . import _library as L
from . import _patterns, _pool
from ._checks import flag, int32, integer
from .records import ColorLut, MonoLut, PseudoLut

WhiteBalance = collections.namedtuple("WhiteBalance", "red green blue")


class WhiteBalanceError(ValueError):
    """The frame has too few usable cells to estimate a white balance."""


def _round4(n):
    return (n + 3) // 4 * 4


# kind: (dtype of the buffer, buffer shape for (height, width))
_LAYOUTS = {
    "grey8": (np.uint8, lambda h, w: (h, _round4(w))),
    "grey24": (np.uint8, lambda h, w: (h, _round4(3 * w))),
    "grey32": (np.uint32, lambda h, w: (h, w)),
    "pseudo24": (np.uint8, lambda h, w: (h, _round4(3 * w))),
    "pseudo32": (np.uint32, lambda h, w: (h, w)),
    "colour24": (np.uint8, lambda h, w: (h, w, 3)),
    "colour32": (np.uint32, lambda h, w: (h, w)),
}


def output_buffer(kind, height, width):
    """An empty buffer that the conversion `kind` ("grey8", "grey24",
    "grey32", "pseudo24", "pseudo32", "colour24", "colour32") accepts as
    out= for a height x width frame; rows padded as the library pads them."""
    dtype, shape = _LAYOUTS[kind]
    return np.empty(shape(height, width), dtype)


def _frame(frame):
    """The frame as a plain 2-D uint16 ndarray, checked; in whatever layout
    the caller gave (see _readable)."""
    if not isinstance(frame, np.ndarray):
        raise TypeError(f"frame must be a numpy array, not {type(frame).__name__}")
    if isinstance(frame, np.ma.MaskedArray):
        # The library would read the samples under the mask as well.
        raise TypeError("frame must not be a masked array: pass frame.filled(value) "
                        "or frame.data")
    # A subclass (np.memmap, ...) is read as its data, which is what the
    # library sees, whatever the subclass's own max() or views do.
    frame = np.asarray(frame)
    if frame.dtype.kind != "u" or frame.dtype.itemsize != 2:
        raise ValueError(f"frame must have dtype uint16 (either byte order), not "
                         f"{frame.dtype}")
    if frame.ndim != 2:
        raise ValueError(f"frame must be 2-D (height, width), not {frame.ndim}-D")
    height, width = frame.shape
    if height >= 1 << 31 or width >= 1 << 31:
        raise ValueError(f"a frame {width} wide and {height} high is too large for the "
                         f"library")
    return frame


def _readable(frame):
    """The frame as the library reads it: C-contiguous, aligned, native byte
    order. Any other frame (a Dask block at an odd address, a slice, a
    big-endian file's samples) is copied once into a new array."""
    if frame.flags.c_contiguous and frame.flags.aligned and frame.dtype.isnative:
        return frame
    copy = np.empty(frame.shape, np.uint16)
    copy[...] = frame
    return copy


def _covered(frame, lut, clip):
    """The frame, or a clipped copy, with every sample inside lut's tables."""
    top = lut._covers()
    if top >= 0xFFFF or frame.size == 0:
        return frame
    peak = int(frame.max())
    if peak <= top:
        return frame
    if not clip:
        where = np.unravel_index(int(frame.argmax()), frame.shape)
        raise ValueError(
            f"sample {peak} at (row, column) {tuple(int(i) for i in where)} is above "
            f"{top}, the last level of the {lut.bits}-bit table; pass clip=True to clip "
            f"samples to it, or use a wide record")
    # Into a new native array: the copy a frame of another layout needs.
    clipped = np.empty(frame.shape, np.uint16)
    np.minimum(frame, np.uint16(top), out=clipped)
    return clipped


def _overlaps(array, regions):
    low, high = np.byte_bounds(array)
    return any(low < start + size and start < high for start, size in regions)


def _out(kind, out, height, width, frame, lut):
    dtype, shape = _LAYOUTS[kind]
    shape = shape(height, width)
    if out is None:
        return np.empty(shape, dtype)
    if not isinstance(out, np.ndarray):
        raise TypeError(f"out must be a numpy array, not {type(out).__name__}")
    if out.dtype != dtype:
        raise ValueError(f"out must have dtype {np.dtype(dtype)}, not {out.dtype}")
    if out.shape != shape:
        raise ValueError(f"out must have shape {shape} (rows padded as the library pads "
                         f"them; see output_buffer()), not {out.shape}")
    if not out.flags.c_contiguous:
        raise ValueError("out must be C-contiguous")
    if not out.flags.writeable:
        raise ValueError("out is read-only")
    if np.may_share_memory(out, frame):
        raise ValueError("out overlaps the frame")
    if out.size and _overlaps(out, lut._regions()):
        raise ValueError(f"out overlaps the {type(lut).__name__}'s record, tables or "
                         f"palette, which the conversion reads")
    return out


def _check(lut, kind):
    if not isinstance(lut, kind):
        raise TypeError(f"expected a {kind.__name__}, not {type(lut).__name__}")
    return lut.address


def _orientation(flip, mirror):
    return (L.CNV_FLIP if flag("flip", flip) else 0) | (
        L.CNV_MIRROR if flag("mirror", mirror) else 0)


def _run(name, threads, *args):
    """The whole-frame call, or its parallel form on the pool for threads=."""
    parallel = _pool.runner(name, threads)
    if parallel is None:
        return getattr(L.lib(), name)(*args)
    form, runner, pool = parallel
    return form(*args, runner, pool)


def _call(status):
    if status == L.CNV_ERR_NOMEM:
        raise MemoryError("the library ran out of memory")
    if status == L.CNV_ERR_RUNNER:
        raise RuntimeError("the thread pool could not run every band of the frame")
    if status != L.CNV_OK:
        raise RuntimeError(f"the library refused the conversion (status {status:#x})")


def _bgr(buf, height, width):
    """(height, width, 3) view of the pixel bytes of a padded 24-bit buffer."""
    return np.ndarray((height, width, 3), np.uint8, buffer=buf,
                      strides=(buf.strides[0], 3, 1))


def _bytes32(buf, rgb):
    """A 32-bit image as words, or as an RGB view of its bytes."""
    if not rgb:
        return buf
    height, width = buf.shape
    return buf.view(np.uint8).reshape(height, width, 4)[:, :, 2::-1]


# threads=: None (the default) converts one frame on every CPU through the
# pool library, 1 with the plain whole-frame call, n on a pool of n threads;
# without the library's parallel forms or the pool library, frames convert
# whole. The image is the same bytes for every choice.


def _convert(name, kind, mode, frame, lut, record_kind, out, clip, threads):
    frame = _frame(frame)
    height, width = frame.shape
    address = _check(lut, record_kind)
    _pool.threads_argument(threads)
    clip = flag("clip", clip)
    buf = _out(kind, out, height, width, frame, lut)
    samples = _readable(_covered(frame, lut, clip))
    _call(_run(name, threads, mode, width, height, samples.ctypes.data, buf.ctypes.data,
               address))
    return buf


def _grey(name, kind, frame, lut, flip, mirror, out, clip, threads):
    return _convert(name, kind, _orientation(flip, mirror), frame, lut, MonoLut, out,
                    clip, threads)


def grey8(frame, lut, *, flip=False, mirror=False, out=None, clip=False, threads=None):
    """8-bit grey image (height, width), a view of the padded row buffer
    (width rounded up to 4; out= takes that buffer)."""
    width = _frame(frame).shape[1]
    buf = _grey("nolcnv_conv_buf_12to8", "grey8", frame, lut, flip, mirror, out, clip,
                threads)
    return buf[:, :width]


def grey24(frame, lut, *, flip=False, mirror=False, rgb=False, out=None, clip=False,
           threads=None):
    """24-bit grey image (height, width, 3), BGR (RGB view with rgb=True),
    a view of the padded row buffer."""
    height, width = _frame(frame).shape
    buf = _grey("nolcnv_conv_buf_12to24", "grey24", frame, lut, flip, mirror, out, clip,
                threads)
    image = _bgr(buf, height, width)
    return image[:, :, ::-1] if flag("rgb", rgb) else image


def grey32(frame, lut, *, flip=False, mirror=False, rgb=False, out=None, clip=False,
           threads=None):
    """32-bit grey image: (height, width) uint32 words 0x00vvvvvv, or with
    rgb=True a (height, width, 3) RGB view of their bytes."""
    buf = _grey("nolcnv_conv_buf_12to32", "grey32", frame, lut, flip, mirror, out, clip,
                threads)
    return _bytes32(buf, flag("rgb", rgb))


def _pseudo(depth, kind, frame, lut, flip, mirror, out, clip, threads):
    return _convert("nolcnv_conv_buf_12topseudo", kind, depth | _orientation(flip, mirror),
                    frame, lut, PseudoLut, out, clip, threads)


def pseudo24(frame, lut, *, flip=False, mirror=False, rgb=False, out=None, clip=False,
             threads=None):
    """24-bit pseudo-colour image (height, width, 3), BGR (RGB view with
    rgb=True), a view of the padded row buffer."""
    height, width = _frame(frame).shape
    buf = _pseudo(L.CNV_PSEUDO_24, "pseudo24", frame, lut, flip, mirror, out, clip,
                  threads)
    image = _bgr(buf, height, width)
    return image[:, :, ::-1] if flag("rgb", rgb) else image


def pseudo32(frame, lut, *, flip=False, mirror=False, rgb=False, out=None, clip=False,
             threads=None):
    """32-bit pseudo-colour image: (height, width) uint32 words 0x00RRGGBB,
    or with rgb=True a (height, width, 3) RGB view of their bytes."""
    buf = _pseudo(L.CNV_PSEUDO_32, "pseudo32", frame, lut, flip, mirror, out, clip,
                  threads)
    return _bytes32(buf, flag("rgb", rgb))


# method=: (entry point, its mode word, least even size of colour24's and
# colour32's frames). The gradient-corrected demosaic reflects at every
# edge; the bilinear interpolation needs a 4 x 4 frame for 24 bits.
_METHODS = {
    "bilinear": ("nolcnv_conv_buf_12tocol", _patterns.colour_mode,
                 {"colour24": 4, "colour32": 2}),
    "hq": ("nolcnv_conv_buf_12tocol_hq", _patterns.hq_mode,
           {"colour24": 2, "colour32": 2}),
}


def _method(value):
    names = ", ".join(repr(m) for m in _METHODS)
    if not isinstance(value, str):
        raise TypeError(f"method must be one of {names}, not {value!r}")
    if value not in _METHODS:
        raise ValueError(f"method must be one of {names}, not {value!r}")
    return _METHODS[value]


def _colour(fmt, kind, frame, lut, pattern, phase, method, out, clip, threads):
    name, mode_of, least = _method(method)
    least = least[kind]
    mode = mode_of(fmt, pattern, phase)
    height, width = _frame(frame).shape
    _check(lut, ColorLut)
    if width % 2 or height % 2 or width < least or height < least:
        raise ValueError(f"a Bayer frame needs even width and height of at least {least} "
                         f"for {kind} (method={method!r}), not {width} x {height}")
    if lut.entries16:
        raise ValueError("the colour conversions read 8-bit entries; a ColorLut made "
                         "with entries16=True is for reading its tables only")
    if not L.has(name):
        raise RuntimeError(f"method={method!r} needs {name}, which the libnolcnv loaded "
                           f"from {L.loaded_path()} does not have: a newer build does, "
                           f"or pass method='bilinear'")
    return _convert(name, kind, mode, frame, lut, ColorLut, out, clip, threads)


def colour24(frame, lut, *, pattern="RGGB", method="hq", rgb=False, out=None,
             clip=False, threads=None, phase=None):
    """Bayer frame to an interpolated (height, width, 3) BGR image (RGB view
    with rgb=True); no row padding. pattern: "RGGB", "GRBG", "GBRG" or
    "BGGR", the colours of row 0's first two samples, then of row 1's
    (OpenCV's BayerBG is "RGGB"); a phase number is refused. method: "hq"
    (the default), the gradient-corrected demosaic: each pixel keeps its own
    sample and gets its two missing colours from the 5x5 samples around it,
    corrected by how its own colour changes there, so edges stay sharp and
    fringe little (width and height even, at least 2); or "bilinear", the
    bilinear interpolation: a little faster, but softer, with colour fringes
    at edges, and in the patterns other than "RGGB" red and blue a site off
    (even, at least 4)."""
    buf = _colour(L.CNV_COLOR_24, "colour24", frame, lut, pattern, phase, method, out,
                  clip, threads)
    return buf[:, :, ::-1] if flag("rgb", rgb) else buf


def colour32(frame, lut, *, pattern="RGGB", method="hq", rgb=False, out=None,
             clip=False, threads=None, phase=None):
    """Bayer frame to a (height, width) uint32 image 0x00RRGGBB (RGB view of
    the bytes with rgb=True); pattern as for colour24. method: "hq" (the
    default), the gradient-corrected demosaic's colour at every pixel, or
    "bilinear", one colour per 2x2 cell (each cell's red and blue samples
    and the mean of its greens). Width and height even, at least 2."""
    return _bytes32(_colour(L.CNV_COLOR_32, "colour32", frame, lut, pattern, phase,
                            method, out, clip, threads), flag("rgb", rgb))


def _less_black(frame, lut, pattern):
    """A copy of the frame with each site's channel black point subtracted
    (down to 0) in the scale the estimate works in: what its one offset does
    for one black point. A value of 0 is never inside the band, so it ends
    the cells a negative value would end."""
    shift = L.CNV_MAX_BITS - lut.bits if lut.wide else 0
    blacks = dict(zip("RGB", lut.black))
    less = np.empty(frame.shape, np.uint16)
    for site, colour in enumerate(pattern):
        row, column = divmod(site, 2)
        levels = (frame[row::2, column::2] >> shift).astype(np.int32) - blacks[colour]
        less[row::2, column::2] = np.maximum(levels, 0) << shift
    return less


def white_balance(frame, lut, *, pattern="RGGB", low=5, high=95, offset=None, threads=None,
                  phase=None):
    """Red, green and blue factors in percent (a WhiteBalance named tuple)
    from a raw Bayer frame; rows 0-29 are not used. pattern as for
    colour24. low and high are the percent of full scale a cell's four
    samples must lie strictly between once offset is subtracted from every
    sample (a wide record's samples are scaled to its bits first). offset
    None, the default: the record's black point, as nolcnv-convert
    --white-balance subtracts --black; a record whose channels have black
    points of their own has each channel's subtracted from its samples (on a
    copy of the frame). Raises WhiteBalanceError (a ValueError) when too few
    cells are usable."""
    name = _patterns.pattern(pattern, phase)
    mode = _patterns.white_balance_mode(name)
    frame = _frame(frame)
    height, width = frame.shape
    address = _check(lut, ColorLut)
    low, high = (int32(n, v) for n, v in (("low", low), ("high", high)))
    if low < 0:
        raise ValueError(f"low must be 0 or more, not {low}")
    _pool.threads_argument(threads)
    if offset is not None:
        offset = int32("offset", offset)
        less, samples = f"less offset {offset}", _readable(frame)
    elif len(set(lut.black)) == 1:
        offset = lut.black.green
        less, samples = f"less the black point {offset}", _readable(frame)
    else:
        offset = 0
        less = f"less the black points {tuple(lut.black)}"
        samples = _less_black(frame, lut, name)
    gains = [ctypes.c_int16() for _ in range(3)]
    status = _run("nolcnv_whitebalance", threads, mode, width, height, samples.ctypes.data,
                  address, low, high, offset, *(ctypes.byref(g) for g in gains))
    if status == L.CNV_ERR_WB or (status == L.CNV_ERR_ARG and height < 2):
        raise WhiteBalanceError(
            f"too few usable 2x2 cells in a frame {width} wide and {height} high (rows "
            f"from 30 on, samples {less} strictly between {low}% and {high}% of full "
            f"scale)")
    _call(status)
    return WhiteBalance(*(g.value for g in gains))


Levels = collections.namedtuple("Levels", "black white")


def _percent(name, value):
    if isinstance(value, (bool, np.bool_)) or not isinstance(
            value, (int, float, np.integer, np.floating)):
        raise TypeError(f"{name} must be a number, not {value!r}")
    if not 0 <= value <= 100:
        raise ValueError(f"{name} must be 0 to 100 (percent), not {value}")
    # The decimal written, not its binary neighbour: 99.9 leaves exactly a
    # thousandth above it, as the converter's integer ranks do.
    return fractions.Fraction(str(float(value)))


def auto_levels(frame, low=0.1, high=99.9, *, bits=None):
    """Black and white points (Levels(black, white)) at the low and high
    percentiles of the frame's samples, nearest rank: what nolcnv-convert
    --auto computes. bits: samples above 2^bits - 1 count as that level, as
    the converter clamps them. A frame of one level gives white = black + 1
    (or black one below the top level)."""
    frame = _frame(frame)
    low, high = _percent("low", low), _percent("high", high)
    if low > high:
        raise ValueError(f"low ({low}) must not be above high ({high})")
    if frame.size == 0:
        raise ValueError("an empty frame has no levels")
    samples = frame.ravel()
    if bits is not None:
        top = (1 << integer("bits", bits, range(1, L.CNV_MAX_BITS + 1))) - 1
        samples = np.minimum(samples, np.uint16(top))
    last = samples.size - 1
    low_rank = int(last * low / 100)
    high_rank = last - int(last * (100 - high) / 100)
    ranked = np.partition(samples, (low_rank, high_rank))
    black, white = int(ranked[low_rank]), int(ranked[high_rank])
    if white <= black:  # the library wants white above black
        if black > 0:
            black -= 1
        else:
            white = black + 1
    return Levels(black, white)
