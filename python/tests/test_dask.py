"""convert_stack on a LocalCluster of two worker processes over a Zarr store
of 64 frames and over frames in memory, every image against the serial
binding."""

import os
import subprocess
import sys
import threading

import numpy as np
import pytest

import nolcnv
from conftest import forked

da = pytest.importorskip("dask.array", reason="no dask (Debian package python3-dask)")
distributed = pytest.importorskip("distributed",
                                  reason="no distributed (Debian package python3-distributed)")
zarr = pytest.importorskip("zarr", reason="no zarr (Debian package python3-zarr)")
import nolcnv.dask  # noqa: E402  (needs dask)

FRAMES, HEIGHT, WIDTH, CHUNK = 64, 48, 64, 8


def test_the_package_does_not_import_dask():
    code = "import sys, nolcnv; print(sorted(m for m in sys.modules if 'dask' in m))"
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(nolcnv.__file__)))
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                            cwd="/", env=env)
    assert result.stdout.strip() == "[]", result.stderr


@pytest.fixture(scope="module")
def store(tmp_path_factory):
    frames = np.random.default_rng(64).integers(0, 4096, (FRAMES, HEIGHT, WIDTH),
                                                dtype=np.uint16)
    path = str(tmp_path_factory.mktemp("archive") / "frames.zarr")
    zarr.open(path, mode="w", shape=frames.shape, chunks=(CHUNK, HEIGHT, WIDTH),
              dtype=np.uint16)[:] = frames
    return path, frames


@pytest.fixture(scope="module")
def client():
    # Worker processes load the library the test loaded, through the
    # variable every process of the package reads.
    saved = os.environ.get("NOLCNV_LIBRARY")
    os.environ["NOLCNV_LIBRARY"] = os.path.abspath(nolcnv.load_library() and nolcnv.loaded_path())
    try:
        with distributed.LocalCluster(n_workers=2, processes=True, threads_per_worker=1,
                                      dashboard_address=None) as cluster, \
                distributed.Client(cluster) as connected:
            yield connected
    finally:
        if saved is None:
            del os.environ["NOLCNV_LIBRARY"]
        else:
            os.environ["NOLCNV_LIBRARY"] = saved


def test_every_image_made_by_two_workers_is_the_serial_one(store, client):
    path, frames = store
    stack = da.from_zarr(path)
    with nolcnv.MonoLut(12, black=100, white=3500, gamma=2.2) as mono, \
            nolcnv.PseudoLut(12, srgb=True) as pseudo, \
            nolcnv.ColorLut(12, black=(0, 50, 100), invert=True) as colour:
        pseudo.palette = np.random.default_rng(5).integers(0, 256, (256, 3))
        cases = [(mono, "grey8", {"flip": True}), (mono, "grey24", {}),
                 (pseudo, "pseudo32", {"rgb": True}), (colour, "colour24",
                                                       {"pattern": "GBRG"}),
                 (colour, "colour32", {"pattern": "BGGR"}),
                 (colour, "colour24", {"pattern": "GRBG", "method": "hq"})]
        results = client.compute([nolcnv.dask.convert_stack(stack, lut, kind, **kw)
                                  for lut, kind, kw in cases], sync=True)
        for (lut, kind, kw), images in zip(cases, results):
            serial = np.stack([getattr(nolcnv, kind)(frame, lut, **kw) for frame in frames])
            assert images.shape == serial.shape and images.dtype == serial.dtype, kind
            assert np.array_equal(images, serial), kind
    # both workers took part, and each rebuilt each record once
    kept = client.run(lambda: len(__import__("nolcnv.dask").dask._records))
    assert len(kept) == 2 and all(1 <= n <= 3 for n in kept.values()), kept


def test_a_stack_from_memory_on_worker_processes(store, client):
    # The blocks the scheduler sends the workers need not be aligned.
    _, frames = store
    stack = da.from_array(frames[:16], chunks=(4, HEIGHT, WIDTH))
    with nolcnv.MonoLut(12, gamma=2.2) as mono, nolcnv.ColorLut(12, black=64) as colour:
        cases = [(mono, "grey8", {}), (colour, "colour32", {"pattern": "GRBG"})]
        results = client.compute([nolcnv.dask.convert_stack(stack, lut, kind, **kw)
                                  for lut, kind, kw in cases], sync=True)
        for (lut, kind, kw), images in zip(cases, results):
            serial = np.stack([getattr(nolcnv, kind)(f, lut, **kw) for f in frames[:16]])
            assert np.array_equal(images, serial), kind


def test_a_frames_error_names_the_frame(client):
    frames = np.zeros((12, 8, 8), np.uint16)
    frames[9, 2, 3] = 5000
    with nolcnv.MonoLut(12) as lut:
        images = nolcnv.dask.convert_stack(da.from_array(frames, chunks=(4, 8, 8)), lut)
        with pytest.raises(ValueError, match=r"^frame 9 of the stack: sample 5000 at "
                                             r"\(row, column\) \(2, 3\)"):
            client.compute(images, sync=True)


def test_settings_are_taken_when_the_stack_is_made(store, client):
    _, frames = store
    frames = frames[:8]
    stack = da.from_array(frames, chunks=(3, HEIGHT, WIDTH))
    with nolcnv.PseudoLut(12, black=100, white=3000) as lut:
        then = np.stack([nolcnv.pseudo32(f, lut) for f in frames])
        images = nolcnv.dask.convert_stack(stack, lut, "pseudo32")
        lut.set(invert=True, gamma=2.2)
        lut.palette = np.random.default_rng(2).integers(0, 256, (256, 3))
        now = np.stack([nolcnv.pseudo32(f, lut) for f in frames])
        assert not np.array_equal(now, then)
        assert np.array_equal(client.compute(images, sync=True), then)
        again = nolcnv.dask.convert_stack(stack, lut, "pseudo32")
    # closing the record reaches neither
    assert np.array_equal(client.compute(images, sync=True), then)
    assert np.array_equal(client.compute(again, sync=True), now)


def test_frames_are_rechunked_to_whole_frames_and_options_checked_now(store, client):
    path, frames = store
    stack = da.from_zarr(path).rechunk((5, 20, 30))
    with nolcnv.MonoLut(12) as mono, nolcnv.ColorLut(12) as colour:
        images = nolcnv.dask.convert_stack(stack, mono, "grey32").compute()
        assert np.array_equal(images, np.stack([nolcnv.grey32(f, mono) for f in frames]))
        for lut, kind, kw, exc in ((colour, "colour24", {"pattern": 2}, TypeError),
                                   (mono, "colour24", {}, TypeError),
                                   (mono, "grey9", {}, ValueError),
                                   (mono, "grey8", {"out": None}, TypeError),
                                   (mono, "grey8", {"threads": 0}, ValueError),
                                   (colour, "colour32", {"method": "ahd"}, ValueError)):
            with pytest.raises(exc):
                nolcnv.dask.convert_stack(stack, lut, kind, **kw)
        with pytest.raises(ValueError, match="even width"):
            nolcnv.dask.convert_stack(stack[:, :, 1:], colour, "colour32")


def test_a_fork_while_another_thread_holds_the_kept_records():
    frames = np.arange(2 * 8 * 8, dtype=np.uint16).reshape(2, 8, 8)
    held, release = threading.Event(), threading.Event()

    def hold():
        with nolcnv.dask._records_lock:
            held.set()
            release.wait()

    holder = threading.Thread(target=hold)
    holder.start()
    held.wait()
    try:
        with nolcnv.MonoLut(12) as lut:
            def child():
                stack = nolcnv.dask.convert_stack(da.from_array(frames), lut, "grey32")
                return np.array_equal(stack.compute(scheduler="synchronous"),
                                      np.stack([nolcnv.grey32(f, lut) for f in frames]))

            assert forked(child, "rebuilding a record") == 0
    finally:
        release.set()
        holder.join()
