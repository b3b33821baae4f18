"""Finding and loading libnolcnv.so.1, and the ctypes view of its header."""

import ctypes
import os
import sys
import threading

SONAME = "libnolcnv.so.1"
ENV_VAR = "NOLCNV_LIBRARY"

# Values of include/nolcnv.h (tests compare them with the header).
CNV_OK = 0
# Status codes as the C int they are returned in.
CNV_ERR_ARG = 0xA0113001 - (1 << 32)
CNV_ERR_NOMEM = 0xA0113003 - (1 << 32)
CNV_ERR_FILE = 0xA0113004 - (1 << 32)
CNV_ERR_WB = 0xA0104001 - (1 << 32)
CNV_ERR_RUNNER = 0xA0113005 - (1 << 32)
CNV_FLAG_WIDE_INDEX = 0x01
CNV_FLAG_16BIT_ENTRIES = 0x10
CNV_MODE_INVERT = 0x80
CNV_MAX_LUTS = 60
CNV_MAX_BITS = 16
CNV_MIN_16BIT_BITS = 10
CNV_WIDE_ENTRIES = 65536
CNV_TABLE_MARGIN = 256
CNV_PALETTE_BUFFER_SIZE = 512
CNV_PALETTE_ENTRIES = 256
CNV_BWLUT_SIZE = 64
CNV_COLORLUT_SIZE = 320
CNV_PSEUDOLUT_SIZE = 112
CNV_NORMAL = 0x00
CNV_FLIP = 0x01
CNV_MIRROR = 0x08
CNV_PSEUDO_24 = 0x10
CNV_PSEUDO_32 = 0x12
CNV_COLOR_24 = 0x00
CNV_COLOR_32 = 0x10
CNV_PHASE_SHIFT = 24
CNV_BAYER_RGGB = 0
CNV_BAYER_GRBG = 1
CNV_BAYER_GBRG = 2
CNV_BAYER_BGGR = 3
CNV_PALETTE_BINARY_RGB = 0
CNV_PALETTE_BINARY_PLANES = 1
CNV_PALETTE_TEXT_RGB = 2
CNV_PALETTE_TEXT_PLANES = 3


class cnv_bwlut(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_uint16),
        ("min", ctypes.c_int32),
        ("max", ctypes.c_int32),
        ("mode", ctypes.c_int32),
        ("mid", ctypes.c_int32),
        ("out_min", ctypes.c_int32),
        ("out_max", ctypes.c_int32),
        ("levels", ctypes.c_int32),
        ("table", ctypes.c_void_p),
        ("bits", ctypes.c_int32),
        ("wide_index", ctypes.c_int32),
        ("gamma", ctypes.c_double),
        ("flags", ctypes.c_int64),
    ]


class cnv_colorlut(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_uint16),
        ("red", cnv_bwlut),
        ("green", cnv_bwlut),
        ("blue", cnv_bwlut),
        ("color_factor", ctypes.c_double),
        ("spare_factors", ctypes.c_double * 3),
        ("spare_value", ctypes.c_int16),
        ("reserved", ctypes.c_uint8 * 78),
        ("flags", ctypes.c_int64),
    ]


class cnv_pseudolut(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_uint16),
        ("lut", cnv_bwlut),
        ("entries", ctypes.c_int32),
        ("red", ctypes.c_void_p),
        ("green", ctypes.c_void_p),
        ("blue", ctypes.c_void_p),
        ("reserved", ctypes.c_int64),
    ]


# cnv_runner: int (*)(void *runner_opaque, uint32_t count,
#                     void (*task)(void *task_opaque, uint32_t index), void *task_opaque)
cnv_task = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_uint32)
cnv_runner = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_uint32, cnv_task,
                              ctypes.c_void_p)


class LibraryNotFoundError(OSError):
    """libnolcnv.so.1 could not be loaded; the message lists what was tried."""


_i32 = ctypes.c_int32
_u32 = ctypes.c_uint32
_ptr = ctypes.c_void_p
_int = ctypes.c_int

# name: (restype, argtypes)
_PROTOTYPES = {
    "nolcnv_initlib": (_int, ()),
    "nolcnv_create_bwlut_ex": (_ptr, (_i32, _i32, _i32, _i32)),
    "nolcnv_create_colorlut_ex": (_ptr, (_i32, _i32, _i32, _i32)),
    "nolcnv_create_pseudolut_ex": (_ptr, (_i32, _i32, _i32, _i32)),
    "nolcnv_delete_bwlut": (_int, (_ptr,)),
    "nolcnv_delete_colorlut": (_int, (_ptr,)),
    "nolcnv_delete_pseudolut_": (_int, (_ptr,)),
    "nolcnv_convert_set_ex": (None, (_ptr, _i32, _i32, _i32, ctypes.c_double)),
    "nolcnv_convert_set_col_ex": (
        None,
        (_ptr, _i32, _i32, _i32, _i32, _i32, _i32, _i32, ctypes.c_double, ctypes.c_double),
    ),
    "nolcnv_conv_buf_12to8": (_int, (_i32, _i32, _i32, _ptr, _ptr, _ptr)),
    "nolcnv_conv_buf_12to24": (_int, (_i32, _i32, _i32, _ptr, _ptr, _ptr)),
    "nolcnv_conv_buf_12to32": (_int, (_i32, _i32, _i32, _ptr, _ptr, _ptr)),
    "nolcnv_conv_buf_12topseudo": (_int, (_i32, _i32, _i32, _ptr, _ptr, _ptr)),
    "nolcnv_conv_buf_12tocol": (_int, (_u32, _i32, _i32, _ptr, _ptr, _ptr)),
    "nolcnv_load_pseudo_lut_": (_int, (_ptr, _i32, ctypes.c_char_p)),
    "nolcnv_whitebalance": (
        _int,
        (_u32, _i32, _i32, _ptr, _ptr, _i32, _i32, _i32,
         ctypes.POINTER(ctypes.c_int16), ctypes.POINTER(ctypes.c_int16),
         ctypes.POINTER(ctypes.c_int16)),
    ),
    "nolcnv_set_isa_limit": (_int, (ctypes.c_char_p,)),
    "nolcnv_active_isa": (ctypes.c_char_p, ()),
}

# Entry points a library built before them lacks: it still loads, and only
# the options that need them are refused (see has()).
_LATER = {
    "nolcnv_conv_buf_12tocol_hq": (_int, (_u32, _i32, _i32, _ptr, _ptr, _ptr)),
}

# The parallel forms: each whole-frame entry point's parameters, then the
# runner and its opaque pointer. A library without them converts whole
# frames on the calling thread.
PARALLEL_FORMS = {
    name + "_par": (_int, argtypes + (cnv_runner, _ptr))
    for name, (_, argtypes) in {**_PROTOTYPES, **_LATER}.items()
    if name.startswith("nolcnv_conv_buf_12to") or name == "nolcnv_whitebalance"
}

# The library leaves start, creation, deletion, settings and palette loading
# to the caller to serialise; the binding holds this one lock around each of
# those calls (re-entrant: a finaliser may run in a thread that holds it).
# Conversions do not take it.
lock = threading.RLock()


def _hold_for_fork():
    # A child copies the library's state as the lock leaves it: never in
    # the middle of another thread's creation, deletion or settings call.
    lock.acquire()


def _release_after_fork():
    lock.release()


def _new_lock_in_child():
    # The child's one thread holds the copy taken before the fork; a lock
    # of its own starts the child free of whatever the parent's threads did.
    global lock
    lock = threading.RLock()


os.register_at_fork(before=_hold_for_fork, after_in_parent=_release_after_fork,
                    after_in_child=_new_lock_in_child)
_lib = None
_lib_path = None
_parallel = {}


def _package_setting():
    package = sys.modules.get(__name__.rpartition(".")[0])
    return getattr(package, "library_path", None)


def _candidates(path):
    """The one place to load from: the first of argument, setting, variable;
    SONAME lookup only when none is given. An explicit choice that fails is
    an error, never a silent fall-back to another copy."""
    if path is not None:
        return os.fspath(path), "the path argument of load_library()"
    setting = _package_setting()
    if setting is not None:
        return os.fspath(setting), "nolcnv.library_path"
    env = os.environ.get(ENV_VAR)
    if env:
        return env, "the environment variable " + ENV_VAR
    return SONAME, "the installed library, by its SONAME"


def _bind(lib):
    """Sets every prototype; returns the parallel forms found, by the name
    of their whole-frame entry point."""
    def bind(name, restype, argtypes, required):
        fn = getattr(lib, name) if required else getattr(lib, name, None)
        if fn is not None:
            fn.restype, fn.argtypes = restype, argtypes
        return fn

    for name, prototype in _PROTOTYPES.items():
        bind(name, *prototype, True)
    for name, prototype in _LATER.items():
        bind(name, *prototype, False)
    found = {}
    for name, prototype in PARALLEL_FORMS.items():
        fn = bind(name, *prototype, False)
        if fn is not None:
            found[name[:-len("_par")]] = fn
    return found


def load_library(path=None):
    """Loads libnolcnv once per process and starts it (nolcnv_initlib).

    path, else nolcnv.library_path, else $NOLCNV_LIBRARY, else the SONAME
    through the dynamic loader's search. Returns the ctypes.CDLL; a later
    call with another path raises RuntimeError."""
    global _lib, _lib_path, _parallel
    with lock:
        target, source = _candidates(path)
        if _lib is not None:
            if path is not None and os.path.realpath(target) != os.path.realpath(_lib_path):
                raise RuntimeError(f"libnolcnv is already loaded from {_lib_path}")
            return _lib
        try:
            lib = ctypes.CDLL(target)
            parallel = _bind(lib)
        except (OSError, AttributeError) as err:
            hint = ("" if source.startswith("the installed") else
                    " (an explicit choice is not replaced by the installed library)")
            raise LibraryNotFoundError(
                f"cannot load libnolcnv: tried {target!r} from {source}{hint}: {err}. "
                f"Pass a path to nolcnv.load_library(), set nolcnv.library_path or "
                f"{ENV_VAR}, or install {SONAME} where the dynamic loader finds it.") from None
        lib.nolcnv_initlib()
        _lib, _lib_path, _parallel = lib, target, parallel
        return lib


def lib():
    return _lib if _lib is not None else load_library()


def has(name):
    """Whether the loaded library exports the entry point name."""
    return hasattr(lib(), name)


def parallel_form(name):
    """The _par form of the entry point name, or None if this library has none."""
    lib()
    return _parallel.get(name)


def loaded_path():
    """The path or name the library was loaded from, or None."""
    return _lib_path
