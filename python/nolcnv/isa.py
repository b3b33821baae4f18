"""The instruction-set limit: which of the library's kernel forms run.

Every kernel has a plain form and SSE2, AVX2 or AVX-512 forms that write the
same bytes; the library uses the best the CPU has. A limit makes it use a
lower set, process-wide, so that an image that comes out wrong can be traced
to one set's forms by converting it again under each.
"""

from . import _library as L

# The library's names, from the plain forms up (for messages only: the
# library itself decides what it takes).
_NAMES = ("scalar", "sse2", "avx2", "avx512")


def set_isa_limit(name):
    """From now on every conversion and white balance in this process uses
    at most the instruction set `name`: "scalar", "sse2", "avx2" or
    "avx512" (which limits nothing). A set above the CPU's means the CPU's
    best. Raises TypeError for a name that is not a str, ValueError for any
    other name, with the limit unchanged."""
    if not isinstance(name, str):
        raise TypeError(f"name must be a str, one of {', '.join(_NAMES)}; not {name!r}")
    # The library reads up to the first NUL: "sse2\0..." is not "sse2".
    if "\0" not in name and name.isascii():
        with L.lock:
            if L.lib().nolcnv_set_isa_limit(name.encode("ascii")) == L.CNV_OK:
                return
    raise ValueError(f"name must be one of {', '.join(_NAMES)}; not {name!r}")


def active_isa():
    """The name of the instruction set the kernels use now: the limit,
    clamped to the best the CPU has."""
    return L.lib().nolcnv_active_isa().decode("ascii")
