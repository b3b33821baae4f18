"""Frame stacks on Dask: convert_stack maps a conversion over a Dask array
of frames (N x height x width, uint16), on a cluster's workers or locally.
Importing this module needs dask (Debian: python3-dask; a cluster:
python3-distributed); the rest of the package never imports it.

Workers load libnolcnv as any process of the package does: their own
NOLCNV_LIBRARY, or the installed library."""

import collections
import os
import pickle
import threading

import dask.array as da
import numpy as np

from . import convert as _convert
from .records import _Record

KINDS = ("grey8", "grey24", "grey32", "pseudo24", "pseudo32", "colour24", "colour32")

# Records rebuilt in this process from their pickled settings, the most
# recently used last. Dropping one leaves it to its finaliser, which frees
# it once no task holds it any more.
_KEPT = 16
_records = collections.OrderedDict()
_records_lock = threading.Lock()


def _new_records_lock():
    # Another thread of the parent may have held it at the fork.
    global _records_lock
    _records_lock = threading.Lock()


os.register_at_fork(after_in_child=_new_records_lock)


def _record(settings):
    with _records_lock:
        record = _records.get(settings)
        if record is None:
            record = _records[settings] = pickle.loads(settings)
            while len(_records) > _KEPT:
                _records.popitem(last=False)
        _records.move_to_end(settings)
        return record


def _convert_block(block, settings, kind, options, image_shape, dtype, block_info=None):
    lut = _record(settings)
    convert = getattr(_convert, kind)
    first = block_info[0]["array-location"][0][0] if block_info else 0
    images = np.empty((block.shape[0],) + image_shape, dtype)
    for i, frame in enumerate(block):
        try:
            images[i] = convert(frame, lut, **options)
        except (ValueError, RuntimeError, MemoryError) as err:
            # The row and column of a message are the frame's own.
            raise type(err)(f"frame {first + i} of the stack: {err}") from err
    return images


def convert_stack(frames, lut, kind="grey8", **options):
    """A Dask array of the images of every frame of `frames` (a Dask array
    N x height x width of uint16, from a store or from memory, rechunked to
    whole frames if need be), converted with `lut` by the conversion `kind`
    ("grey8", "grey24", "grey32", "pseudo24", "pseudo32", "colour24",
    "colour32") and its options (flip, mirror, rgb, clip, pattern, method,
    threads; threads defaults to 1 here, since the workers already share
    the frames out).

    The record's settings are taken now, when convert_stack is called, and
    travel with the result; each worker process rebuilds the record once.
    A later change to lut (set(), a new palette, even close()) does not
    reach this result: call convert_stack again for the new settings.
    Options and the frame size are checked now too, by converting one frame
    of zeros; the images are made when the result is computed, and an error
    then names the frame by its index in the stack."""
    if kind not in KINDS:
        raise ValueError(f"kind must be one of {', '.join(KINDS)}, not {kind!r}")
    if not isinstance(lut, _Record):
        raise TypeError(f"lut must be a record of the binding, not {type(lut).__name__}")
    if "out" in options:
        raise TypeError("convert_stack makes its own images: out= is not taken")
    frames = da.asarray(frames)
    if frames.ndim != 3 or frames.dtype != np.uint16:
        raise ValueError(f"frames must be a 3-D (frames, height, width) uint16 array, not "
                         f"{frames.ndim}-D {frames.dtype}")
    options.setdefault("threads", 1)
    height, width = frames.shape[1:]
    sample = getattr(_convert, kind)(np.zeros((height, width), np.uint16), lut, **options)
    if len(frames.chunks[1]) > 1 or len(frames.chunks[2]) > 1:
        frames = frames.rechunk({1: -1, 2: -1})
    image_shape = sample.shape
    extra = image_shape[2:]
    return da.map_blocks(
        _convert_block, frames, pickle.dumps(lut), kind, options, image_shape,
        sample.dtype, dtype=sample.dtype,
        chunks=(frames.chunks[0], (height,), (width,)) + tuple((n,) for n in extra),
        new_axis=list(range(3, 3 + len(extra))) or None,
        meta=np.empty((0,) * (3 + len(extra)), sample.dtype))
