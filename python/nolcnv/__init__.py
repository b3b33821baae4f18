"""numpy binding of libnolcnv: raw camera frames (16-bit words, or the
packed formats cameras send) to grey, pseudo-colour and Bayer colour images
through lookup tables.

The shared library is loaded at first use (or by load_library()) from, in
this order, the first that is given: the path argument of load_library(),
the setting ``nolcnv.library_path``, the environment variable
NOLCNV_LIBRARY; with none of them, ``libnolcnv.so.1`` through the dynamic
loader's search. Loading starts the library (nolcnv_initlib), so every
record is tracked in its registry: CNV_MAX_LUTS (60) live records per kind.
"""

from ._library import (LibraryNotFoundError, SONAME, load_library,
                       loaded_path, CNV_MAX_LUTS as MAX_LIVE_RECORDS)
from ._library import (CNV_PALETTE_BINARY_RGB as PALETTE_BINARY_RGB,
                       CNV_PALETTE_BINARY_PLANES as PALETTE_BINARY_PLANES,
                       CNV_PALETTE_TEXT_RGB as PALETTE_TEXT_RGB,
                       CNV_PALETTE_TEXT_PLANES as PALETTE_TEXT_PLANES)
from ._patterns import PATTERNS
from ._pool import available as threads_available
from ._version import __version__
from .records import (Channels, ColorLut, MonoLut, PseudoLut, RecordClosedError,
                      white_points)
from .convert import (Levels, WhiteBalance, WhiteBalanceError, auto_levels, colour24,
                      colour32, grey8, grey24, grey32, output_buffer, pseudo24, pseudo32,
                      white_balance)
from .frames import (convert_frame, frame_bytes, pixel_format_code, pixel_format_name,
                     white_balance_frame)
from .isa import active_isa, set_isa_limit

#: Path of libnolcnv.so.1 to load, read at first use; None: see above.
library_path = None

__all__ = [
    "Channels", "ColorLut", "Levels", "LibraryNotFoundError", "MAX_LIVE_RECORDS",
    "MonoLut", "PALETTE_BINARY_PLANES", "PALETTE_BINARY_RGB", "PALETTE_TEXT_PLANES",
    "PALETTE_TEXT_RGB", "PATTERNS", "PseudoLut", "RecordClosedError", "SONAME",
    "WhiteBalance", "WhiteBalanceError", "auto_levels", "colour24", "colour32", "grey8",
    "grey24", "grey32", "library_path", "load_library", "loaded_path", "output_buffer",
    "pseudo24", "pseudo32", "threads_available", "white_balance", "white_points",
    "active_isa", "set_isa_limit", "convert_frame", "frame_bytes", "pixel_format_code",
    "pixel_format_name", "white_balance_frame",
]
