#!/usr/bin/env python3
"""Frames per second of nolcnv.dask.convert_stack on a LocalCluster of 1
and of 2 worker processes (one thread each), from a Zarr store of frames
to a Zarr store of images, beside the serial binding in this process.

Usage: bench_dask.py [--library build/libnolcnv.so.1] [--frames 256]
       [--size 1024] [--kind grey8] [--repeat 3]
Each figure is the best of --repeat runs; the cluster is started before
timing. Needs python3-dask, python3-distributed and python3-zarr.
"""

import argparse
import os
import tempfile
import time

import dask.array as da
import distributed
import numpy as np
import zarr

import nolcnv
import nolcnv.dask


def best_seconds(fn, repeat):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--library", help="path of libnolcnv.so.1 (default: as the "
                        "package finds it)")
    parser.add_argument("--frames", type=int, default=256)
    parser.add_argument("--size", type=int, default=1024)
    parser.add_argument("--kind", default="grey8", choices=nolcnv.dask.KINDS)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    if args.library:
        nolcnv.library_path = os.path.abspath(args.library)
        os.environ["NOLCNV_LIBRARY"] = nolcnv.library_path  # for the workers

    lut = (nolcnv.ColorLut if args.kind.startswith("colour") else
           nolcnv.PseudoLut if args.kind.startswith("pseudo") else nolcnv.MonoLut)(
               12, black=64, white=4000, gamma=2.2)
    shape = (args.frames, args.size, args.size)
    with tempfile.TemporaryDirectory() as work:
        source = zarr.open(os.path.join(work, "frames.zarr"), mode="w", shape=shape,
                           chunks=(8, args.size, args.size), dtype=np.uint16)
        rng = np.random.default_rng(1)
        for first in range(0, args.frames, 8):
            source[first:first + 8] = rng.integers(0, 4096, (min(8, args.frames - first),)
                                                   + shape[1:], dtype=np.uint16)
        frames = source[:16]
        convert = getattr(nolcnv, args.kind)
        serial = best_seconds(lambda: [convert(f, lut, threads=1) for f in frames],
                              args.repeat) * args.frames / len(frames)
        print(f"{args.frames} frames of {args.size}x{args.size}, {args.kind}, "
              f"Zarr to Zarr, best of {args.repeat}")
        print(f"  serial binding, in memory (no Zarr)  {args.frames / serial:8.1f} frames/s")
        for workers in (1, 2):
            with distributed.LocalCluster(n_workers=workers, processes=True,
                                          threads_per_worker=1,
                                          dashboard_address=None) as cluster, \
                    distributed.Client(cluster):
                stack = da.from_zarr(os.path.join(work, "frames.zarr"))
                target = os.path.join(work, f"images{workers}.zarr")
                images = nolcnv.dask.convert_stack(stack, lut, args.kind)
                images.to_zarr(target, overwrite=True)  # warm: records rebuilt
                seconds = best_seconds(lambda: images.to_zarr(target, overwrite=True),
                                       args.repeat)
                print(f"  convert_stack, {workers} worker{'s' if workers > 1 else ' '}"
                      f"                {args.frames / seconds:8.1f} frames/s")


if __name__ == "__main__":
    main()
