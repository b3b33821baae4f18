"""Bayer layouts by name, and the number each C entry point gives them:
the colour conversion and the white balance number two of them the other
way round, and the gradient-corrected demosaic numbers them by name."""

from . import _library as L

# The colours of row 0's first two samples, then of row 1's, as GenICam
# pixel formats and rawpy name them. (OpenCV's COLOR_Bayer codes name the
# pair at row 1, columns 1-2: RGGB here is its BayerBG.)
PATTERNS = ("RGGB", "GRBG", "GBRG", "BGGR")

# nolcnv_conv_buf_12tocol converts phase 1 as the frame with the columns of
# every pair exchanged, 3 with the rows, 2 with both: by red's site in the
# 2x2 cell, (row, column).
_COLOUR_PHASE_OF_RED_AT = {(0, 0): 0, (0, 1): 1, (1, 1): 2, (1, 0): 3}
# nolcnv_whitebalance: red at the top-left 0, top-right 1, bottom-left 2,
# bottom-right 3.
_WHITE_BALANCE_PHASE_OF_RED_AT = {(0, 0): 0, (0, 1): 1, (1, 0): 2, (1, 1): 3}


def _red_site(pattern):
    return divmod(pattern.index("R"), 2)


COLOUR_PHASE = {p: _COLOUR_PHASE_OF_RED_AT[_red_site(p)] for p in PATTERNS}
WHITE_BALANCE_PHASE = {p: _WHITE_BALANCE_PHASE_OF_RED_AT[_red_site(p)] for p in PATTERNS}
# nolcnv_conv_buf_12tocol_hq: the header's CNV_BAYER_<name>, not a phase.
HQ_PATTERN = {p: getattr(L, "CNV_BAYER_" + p) for p in PATTERNS}

_NAMES = ", ".join(repr(p) for p in PATTERNS)
_MEANING = ("the colours of row 0's first two samples, then of row 1's; OpenCV's "
            "BayerBG is 'RGGB'")


def pattern(value, phase=None):
    """The pattern name given as pattern=, checked; phase= is refused."""
    if phase is not None:
        raise TypeError(f"phase= numbers Bayer layouts differently for colour and white "
                        f"balance; name the layout instead: pattern={_NAMES} ({_MEANING})")
    if not isinstance(value, str):
        raise TypeError(f"pattern must be one of {_NAMES} ({_MEANING}), not {value!r}")
    if value.upper() not in PATTERNS:
        raise ValueError(f"pattern must be one of {_NAMES} ({_MEANING}), not {value!r}")
    return value.upper()


def colour_mode(fmt, value, phase=None):
    return fmt | COLOUR_PHASE[pattern(value, phase)] << L.CNV_PHASE_SHIFT


def hq_mode(fmt, value, phase=None):
    return fmt | HQ_PATTERN[pattern(value, phase)] << L.CNV_PHASE_SHIFT


def white_balance_mode(value, phase=None):
    return WHITE_BALANCE_PHASE[pattern(value, phase)] << L.CNV_PHASE_SHIFT
