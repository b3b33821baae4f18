import os
import subprocess
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import nolcnv
from conftest import forked


def test_four_threads_give_the_bytes_of_one(rng):
    frames = [rng.integers(0, 4096, (480, 640), dtype=np.uint16) for _ in range(4)]
    with nolcnv.MonoLut(12, gamma=2.2) as mono, nolcnv.PseudoLut(12) as pseudo, \
            nolcnv.ColorLut(12, gamma=0.8) as colour:
        def convert(frame):
            return b"".join(image.tobytes() for image in (
                nolcnv.grey24(frame, mono, flip=True), nolcnv.pseudo32(frame, pseudo),
                nolcnv.colour24(frame, colour, pattern="BGGR")))

        alone = [convert(frame) for frame in frames]
        for _ in range(3):
            with ThreadPoolExecutor(4) as pool:
                assert list(pool.map(convert, frames)) == alone


def _fill(kind):
    made = []
    try:
        while len(made) <= nolcnv.MAX_LIVE_RECORDS:
            made.append(kind(8))
    except MemoryError:
        pass
    return made


def test_records_made_and_freed_from_threads_keep_the_registry_exact():
    room = _fill(nolcnv.ColorLut)
    free = len(room)  # fixtures of other tests may hold a few records
    for lut in room:
        lut.close()
    # Creations first, all threads at once; then closes and records dropped
    # to their finalisers, all at once. A record made for a moment in the
    # second phase must not take the place of one the first phase keeps.
    start = threading.Barrier(8)
    created = threading.Barrier(8)

    def work(_):
        start.wait()
        kept = []
        for _ in range(10):
            try:
                # slow to compute, so creations overlap
                kept.append(nolcnv.ColorLut(16, wide=True, gamma=2.2))
            except MemoryError:
                pass
        created.wait()
        return kept

    def release(luts):
        for lut in luts:
            lut.close()  # raises if the library lost the record
            try:
                nolcnv.ColorLut(16, wide=True)  # dropped: freed by its finaliser
            except MemoryError:
                pass

    with ThreadPoolExecutor(8) as pool:
        per_thread = list(pool.map(work, range(8)))
        try:
            assert sum(len(luts) for luts in per_thread) == free
        finally:
            list(pool.map(release, per_thread))
    again = _fill(nolcnv.ColorLut)
    assert len(again) == free
    for lut in again:
        lut.close()


def test_interpreter_exit_leaves_records_to_threads_still_converting():
    # The atexit hook registered first runs last, after the exit finalisers,
    # while the daemon thread still converts: it stops the thread, then sees
    # whether the binding deleted the record under it.
    code = """if True:
        import atexit, sys, threading, time, weakref
        import numpy as np, nolcnv
        lib = nolcnv.load_library()
        finalised = []

        def report():
            assert finalised, "exit finalisers have not run yet"
            stop.set()
            worker.join()
            print("delete at the end:", lib.nolcnv_delete_bwlut(lut.address))

        atexit.register(report)
        lut = nolcnv.MonoLut(12)
        marker = type("Marker", (), {})()
        weakref.finalize(marker, finalised.append, True)
        frame = np.zeros((1024, 1024), np.uint16)
        converting, stop = threading.Event(), threading.Event()

        def convert():
            while not stop.is_set():
                nolcnv.grey8(frame, lut)
                converting.set()

        worker = threading.Thread(target=convert, daemon=True)
        worker.start()
        converting.wait()
        """
    env = dict(os.environ, NOLCNV_LIBRARY=nolcnv.loaded_path() or nolcnv.library_path,
               PYTHONPATH=os.path.dirname(os.path.dirname(nolcnv.__file__)))
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                            env=env, cwd="/", timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "delete at the end: 0", (result.stdout, result.stderr)


def test_threads_argument_gives_the_same_bytes(rng):
    # Where the library has no parallel forms (or the pool library is not
    # found) every choice is the whole-frame call; the bytes are the same.
    frame = rng.integers(0, 4096, (600, 800), dtype=np.uint16)
    with nolcnv.MonoLut(12, gamma=2.2) as mono, nolcnv.PseudoLut(12) as pseudo, \
            nolcnv.ColorLut(12, gamma=0.8) as colour:
        calls = [lambda t: nolcnv.grey8(frame, mono, flip=True, threads=t),
                 lambda t: nolcnv.grey24(frame, mono, mirror=True, threads=t),
                 lambda t: nolcnv.grey32(frame, mono, threads=t),
                 lambda t: nolcnv.pseudo24(frame, pseudo, threads=t),
                 lambda t: nolcnv.pseudo32(frame, pseudo, flip=True, threads=t),
                 lambda t: nolcnv.colour24(frame, colour, pattern="GBRG", threads=t),
                 lambda t: nolcnv.colour32(frame, colour, pattern="GRBG", threads=t),
                 lambda t: nolcnv.colour24(frame, colour, pattern="BGGR", method="hq",
                                           threads=t),
                 lambda t: nolcnv.colour32(frame, colour, pattern="GBRG", method="hq",
                                           threads=t),
                 lambda t: nolcnv.white_balance(frame, colour, pattern="BGGR", threads=t)]
        for call in calls:
            alone = call(1)
            for threads in (None, 2, 3, np.int64(7)):
                again = call(threads)
                assert np.asarray(again).tobytes() == np.asarray(alone).tobytes(), threads
    if nolcnv.threads_available():
        from nolcnv import _pool
        assert {0, 2, 3, 7} <= set(_pool._pools)


@pytest.mark.parametrize("threads,exc", [(0, ValueError), (-2, ValueError),
                                         (2.0, TypeError), (True, TypeError),
                                         ("4", TypeError)])
def test_bad_threads_are_refused(threads, exc):
    with nolcnv.MonoLut(12) as mono:
        with pytest.raises(exc, match="threads"):
            nolcnv.grey8(np.zeros((4, 4), np.uint16), mono, threads=threads)


def test_the_pool_library_beside_the_library_runs_every_task():
    # What the parallel forms get: nolcnv_threads_run as a cnv_runner, and a
    # pool. A Python task here only to see the indices.
    from nolcnv import _library, _pool
    if not _pool._load():
        pytest.skip("libnolcnv_threads.so.1 not found beside the library")
    pool = _pool._pool_lib.nolcnv_threads_create(3)
    try:
        assert _pool._pool_lib.nolcnv_threads_count(pool) == 3
        seen = []
        task = _library.cnv_task(lambda opaque, index: seen.append(index))
        assert _pool._runner(pool, 40, task, None) == 0
        assert sorted(seen) == list(range(40))
    finally:
        _pool._pool_lib.nolcnv_threads_destroy(pool)


def test_a_forked_child_converts_on_a_pool_of_its_own(rng):
    # The parent's pool threads do not exist in the child.
    frame = rng.integers(0, 4096, (1024, 1024), dtype=np.uint16)
    with nolcnv.MonoLut(12) as lut:
        parent = nolcnv.grey8(frame, lut).tobytes()
        assert forked(lambda: nolcnv.grey8(frame, lut).tobytes() == parent,
                      "converting") == 0


def _make_a_record():
    with nolcnv.ColorLut(12, black=10) as lut:
        return lut.black == (10, 10, 10)


def test_a_fork_while_another_thread_holds_the_binding_lock():
    from nolcnv import _library
    held, done = threading.Event(), []

    def hold():
        with _library.lock:
            held.set()
            time.sleep(0.3)
            done.append(True)

    holder = threading.Thread(target=hold)
    holder.start()
    held.wait()
    # The fork waits for the lock, so the child sees the holder's work
    # whole, then makes records under a lock of its own.
    assert forked(lambda: done == [True] and _make_a_record(), "making a record") == 0
    holder.join()


def test_forks_while_another_thread_makes_records():
    stop = threading.Event()

    def churn():
        while not stop.is_set():
            nolcnv.MonoLut(12, gamma=2.2).close()

    maker = threading.Thread(target=churn)
    maker.start()
    try:
        codes = [forked(_make_a_record, "making a record") for _ in range(20)]
    finally:
        stop.set()
        maker.join()
    assert codes == [0] * 20
