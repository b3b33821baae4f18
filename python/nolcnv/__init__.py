"""numpy binding of libnolcnv: raw 16-bit camera frames to grey,
pseudo-colour and Bayer colour images through lookup tables.

The shared library is loaded at first use (or by load_library()) from, in
this order, the first that is given: the path argument of load_library(),
the setting ``nolcnv.library_path``, the environment variable
NOLCNV_LIBRARY; with none of them, ``libnolcnv.so.1`` through the dynamic
loader's search. Loading starts the library (nolcnv_initlib), so every
record is tracked in its registry: CNV_MAX_LUTS (60) live records per kind.
"""

import ctypes as _ctypes

from . import _library
from ._library import (LibraryNotFoundError, SONAME, load_library,
                       loaded_path, CNV_MAX_LUTS as MAX_LIVE_RECORDS)
from ._library import (CNV_PALETTE_BINARY_RGB as PALETTE_BINARY_RGB,
                       CNV_PALETTE_BINARY_PLANES as PALETTE_BINARY_PLANES,
                       CNV_PALETTE_TEXT_RGB as PALETTE_TEXT_RGB,
                       CNV_PALETTE_TEXT_PLANES as PALETTE_TEXT_PLANES)
from .records import Channels, ColorLut, MonoLut, PseudoLut, RecordClosedError
from .convert import (WhiteBalance, WhiteBalanceError, colour24, colour32, grey8,
                      grey24, grey32, output_buffer, pseudo24, pseudo32, white_balance)

__version__ = "1.0.0"

#: Path of libnolcnv.so.1 to load, read at first use; None: see above.
library_path = None


def _srgb_switch():
    return _ctypes.c_uint8.in_dll(_library.lib(), "bDosRGBGamma")


def set_srgb(on):
    """Process-wide switch (the library's bDosRGBGamma): while on, every
    table computed uses the sRGB curve instead of the record's gamma. It
    changes no existing table: records take it at their next set() (call
    set() with no argument to recompute). It is one switch for the whole
    process, shared with any other user of the library in it."""
    with _library.lock:  # tables being computed read it
        _srgb_switch().value = 1 if on else 0


def srgb():
    """The process-wide sRGB switch (see set_srgb)."""
    return bool(_srgb_switch().value)


__all__ = [
    "Channels", "ColorLut", "LibraryNotFoundError", "MAX_LIVE_RECORDS", "MonoLut",
    "PALETTE_BINARY_PLANES", "PALETTE_BINARY_RGB", "PALETTE_TEXT_PLANES",
    "PALETTE_TEXT_RGB", "PseudoLut", "RecordClosedError", "SONAME", "WhiteBalance",
    "WhiteBalanceError", "colour24", "colour32", "grey8", "grey24", "grey32",
    "library_path", "load_library", "loaded_path", "output_buffer", "pseudo24",
    "pseudo32", "set_srgb", "srgb", "white_balance",
]
