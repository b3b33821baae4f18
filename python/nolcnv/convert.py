"""Conversions and white balance over numpy arrays.

Every argument is checked before the library is called; a failed check
raises and converts nothing. The library call itself runs without the
interpreter lock, so frames convert in parallel from threads.
"""

import collections
import ctypes

import numpy as np

from . import _library as L
from .records import ColorLut, MonoLut, PseudoLut, _integer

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
    """The frame as a plain ndarray, the memory the library reads, checked."""
    if not isinstance(frame, np.ndarray):
        raise TypeError(f"frame must be a numpy array, not {type(frame).__name__}")
    if isinstance(frame, np.ma.MaskedArray):
        # The library would read the samples under the mask as well.
        raise TypeError("frame must not be a masked array: pass frame.filled(value) "
                        "or frame.data")
    # A subclass (np.memmap, ...) is read as its data, which is what the
    # library sees, whatever the subclass's own max() or views do.
    frame = np.asarray(frame)
    if frame.dtype != np.uint16:
        raise ValueError(f"frame must have dtype uint16 (native order), not {frame.dtype}")
    if frame.ndim != 2:
        raise ValueError(f"frame must be 2-D (height, width), not {frame.ndim}-D")
    if not frame.flags.c_contiguous or not frame.flags.aligned:
        raise ValueError("frame must be C-contiguous and aligned "
                         "(np.ascontiguousarray(frame) makes it so)")
    height, width = frame.shape
    if height >= 1 << 31 or width >= 1 << 31:
        raise ValueError(f"frame of {height} x {width} is too large for the library")
    return frame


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
    return np.minimum(frame, np.uint16(top))


def _out(kind, out, height, width, frame):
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
    return out


def _check(lut, kind):
    if not isinstance(lut, kind):
        raise TypeError(f"expected a {kind.__name__}, not {type(lut).__name__}")
    return lut.address


def _orientation(flip, mirror):
    return (L.CNV_FLIP if flip else 0) | (L.CNV_MIRROR if mirror else 0)


def _call(status):
    if status == L.CNV_ERR_NOMEM:
        raise MemoryError("the library ran out of memory")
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


def _grey(fn, kind, frame, lut, flip, mirror, out, clip):
    frame = _frame(frame)
    height, width = frame.shape
    address = _check(lut, MonoLut)
    samples = _covered(frame, lut, clip)
    buf = _out(kind, out, height, width, frame)
    _call(fn(_orientation(flip, mirror), width, height, samples.ctypes.data,
             buf.ctypes.data, address))
    return buf


def grey8(frame, lut, *, flip=False, mirror=False, out=None, clip=False):
    """8-bit grey image (height, width), a view of the padded row buffer
    (width rounded up to 4; out= takes that buffer)."""
    width = _frame(frame).shape[1]
    buf = _grey(L.lib().nolcnv_conv_buf_12to8, "grey8", frame, lut, flip, mirror, out, clip)
    return buf[:, :width]


def grey24(frame, lut, *, flip=False, mirror=False, rgb=False, out=None, clip=False):
    """24-bit grey image (height, width, 3), BGR (RGB view with rgb=True),
    a view of the padded row buffer (3 x width rounded up to 4)."""
    height, width = _frame(frame).shape
    buf = _grey(L.lib().nolcnv_conv_buf_12to24, "grey24", frame, lut, flip, mirror, out,
                clip)
    image = _bgr(buf, height, width)
    return image[:, :, ::-1] if rgb else image


def grey32(frame, lut, *, flip=False, mirror=False, rgb=False, out=None, clip=False):
    """32-bit grey image: (height, width) uint32 words 0x00vvvvvv, or with
    rgb=True a (height, width, 3) RGB view of their bytes."""
    buf = _grey(L.lib().nolcnv_conv_buf_12to32, "grey32", frame, lut, flip, mirror, out,
                clip)
    return _bytes32(buf, rgb)


def _pseudo(mode, kind, frame, lut, flip, mirror, out, clip):
    frame = _frame(frame)
    height, width = frame.shape
    address = _check(lut, PseudoLut)
    samples = _covered(frame, lut, clip)
    buf = _out(kind, out, height, width, frame)
    _call(L.lib().nolcnv_conv_buf_12topseudo(mode | _orientation(flip, mirror), width,
                                             height, samples.ctypes.data,
                                             buf.ctypes.data, address))
    return buf


def pseudo24(frame, lut, *, flip=False, mirror=False, rgb=False, out=None, clip=False):
    """24-bit pseudo-colour image (height, width, 3), BGR (RGB view with
    rgb=True), a view of the padded row buffer."""
    height, width = _frame(frame).shape
    buf = _pseudo(L.CNV_PSEUDO_24, "pseudo24", frame, lut, flip, mirror, out, clip)
    image = _bgr(buf, height, width)
    return image[:, :, ::-1] if rgb else image


def pseudo32(frame, lut, *, flip=False, mirror=False, rgb=False, out=None, clip=False):
    """32-bit pseudo-colour image: (height, width) uint32 words 0x00RRGGBB,
    or with rgb=True a (height, width, 3) RGB view of their bytes."""
    buf = _pseudo(L.CNV_PSEUDO_32, "pseudo32", frame, lut, flip, mirror, out, clip)
    return _bytes32(buf, rgb)


def _phase(phase):
    return _integer("Bayer phase", phase, range(4)) << L.CNV_PHASE_SHIFT


def _colour(fmt, kind, least, frame, lut, phase, out, clip):
    frame = _frame(frame)
    height, width = frame.shape
    address = _check(lut, ColorLut)
    mode = _phase(phase) | fmt
    if width % 2 or height % 2 or width < least or height < least:
        raise ValueError(f"a Bayer frame needs even width and height of at least {least} "
                         f"for {kind}, not {height} x {width}")
    if lut.entries16:
        raise ValueError("the colour conversions read 8-bit entries; a ColorLut made "
                         "with entries16=True is for reading its tables only")
    samples = _covered(frame, lut, clip)
    buf = _out(kind, out, height, width, frame)
    _call(L.lib().nolcnv_conv_buf_12tocol(mode, width, height, samples.ctypes.data,
                                          buf.ctypes.data, address))
    return buf


def colour24(frame, lut, *, phase=0, rgb=False, out=None, clip=False):
    """Bayer frame to an interpolated (height, width, 3) BGR image (RGB view
    with rgb=True); no row padding. Phase 0: red at row 0, column 0; 1:
    green, red / blue, green; 2: blue, green / green, red; 3: green, blue /
    red, green. Width and height even, at least 4."""
    buf = _colour(L.CNV_COLOR_24, "colour24", 4, frame, lut, phase, out, clip)
    return buf[:, :, ::-1] if rgb else buf


def colour32(frame, lut, *, phase=0, rgb=False, out=None, clip=False):
    """Bayer frame to a (height, width) uint32 image 0x00RRGGBB with one
    colour per 2x2 cell (RGB view of the bytes with rgb=True). Width and
    height even, at least 2."""
    return _bytes32(_colour(L.CNV_COLOR_32, "colour32", 2, frame, lut, phase, out, clip),
                    rgb)


def white_balance(frame, lut, *, phase=0, low=5, high=95, offset=0):
    """Red, green and blue factors in percent (a WhiteBalance named tuple)
    from a raw Bayer frame; rows 0-29 are not used. low and high are the
    percent of full scale a cell's four samples must lie strictly between;
    offset is subtracted from every sample. The phase numbers the red site
    of each 2x2 cell: top-left 0, top-right 1, bottom-left 2, bottom-right 3
    (for 2 and 3 not the numbering of colour24/colour32). Raises
    WhiteBalanceError (a ValueError) when too few cells are usable."""
    frame = _frame(frame)
    height, width = frame.shape
    address = _check(lut, ColorLut)
    mode = _phase(phase)
    low, high, offset = (int(v) for v in (low, high, offset))
    for name, v in (("low", low), ("high", high), ("offset", offset)):
        if not -(1 << 31) <= v < (1 << 31):
            raise ValueError(f"{name} {v} does not fit a 32-bit int")
    if low < 0:
        raise ValueError(f"low must be 0 or more, not {low}")
    gains = [ctypes.c_int16() for _ in range(3)]
    status = L.lib().nolcnv_whitebalance(mode, width, height, frame.ctypes.data, address,
                                         low, high, offset, *(ctypes.byref(g) for g in gains))
    if status == L.CNV_ERR_WB or (status == L.CNV_ERR_ARG and height < 2):
        raise WhiteBalanceError(
            f"too few usable 2x2 cells in a {height} x {width} frame (rows from 30 on, "
            f"samples strictly between {low}% and {high}% of full scale)")
    _call(status)
    return WhiteBalance(*(g.value for g in gains))
