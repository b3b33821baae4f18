"""threads=: libnolcnv_threads.so.1's pool as the runner of the parallel
forms. The C runner is handed to the library as it is, so no Python code
runs per band and the interpreter lock stays released."""

import ctypes
import os

from . import _library as L
from ._checks import integer

SONAME = "libnolcnv_threads.so.1"

_pool_lib = None    # the CDLL, False once it was looked for and not found
_runner = None      # its nolcnv_threads_run as a cnv_runner
_pools = {}         # threads asked for (0: every CPU) -> pool, kept


def _forget_pools():
    # A forked child has none of the parent's pool threads, and the pool's
    # mutex may have been held at the fork: the child makes pools of its own
    # on demand. The old memory is left.
    _pools.clear()


os.register_at_fork(after_in_child=_forget_pools)


def _candidates():
    """Beside the loaded libnolcnv (an install's lib/, or a build tree's
    threads/), then through the dynamic loader."""
    here = os.path.dirname(L.loaded_path() or "")
    names = [os.path.join(here, SONAME), os.path.join(here, "threads", SONAME)] if here else []
    return names + [SONAME]


def _load():
    global _pool_lib, _runner
    if _pool_lib is None:
        _pool_lib = False
        for name in _candidates():
            try:
                lib = ctypes.CDLL(name)
                create, count = lib.nolcnv_threads_create, lib.nolcnv_threads_count
                run = lib.nolcnv_threads_run
            except (OSError, AttributeError):
                continue
            create.restype, create.argtypes = ctypes.c_void_p, (ctypes.c_uint32,)
            count.restype, count.argtypes = ctypes.c_uint32, (ctypes.c_void_p,)
            lib.nolcnv_threads_destroy.argtypes = (ctypes.c_void_p,)
            _pool_lib, _runner = lib, ctypes.cast(run, L.cnv_runner)
            break
    return _pool_lib


def threads_argument(threads):
    """threads= as the pool size to ask for: None (every CPU) is 0."""
    if threads is None:
        return 0
    return integer("threads (None: every CPU)", threads, range(1, 1 << 32))


def available():
    """Whether threads= can split a frame: the library has the parallel
    forms and the pool library was found."""
    return bool(L.parallel_form("nolcnv_conv_buf_12to8")) and bool(_load())


def pool_runner(threads):
    """(runner, pool) for threads=, or None for the calling thread:
    threads=1, or no pool library."""
    size = threads_argument(threads)
    if size == 1:
        return None
    pool = _pools.get(size)  # conversions take no lock once the pool exists
    if pool is None:
        with L.lock:
            if not _load():
                return None
            pool = _pools.get(size)
            if pool is None:
                pool = _pool_lib.nolcnv_threads_create(size)
                if not pool:
                    raise MemoryError(f"the thread pool of {size or 'every CPU'} threads "
                                      f"could not be started")
                _pools[size] = pool
    return _runner, pool


def runner(name, threads):
    """(the _par form of name, runner, pool) for threads=, or None for the
    whole-frame call: threads=1, or no parallel form or pool library."""
    if threads_argument(threads) == 1:
        return None
    form = L.parallel_form(name)
    if form is None:
        return None
    found = pool_runner(threads)
    return None if found is None else (form, *found)
