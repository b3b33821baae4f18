#!/usr/bin/env python3
"""Times the binding against numpy's own lookups (lut[frame], np.take) on a
2048 x 2048 12-bit frame and prints the speed-up.

Usage: bench_binding.py [--library build/libnolcnv.so.1] [--repeat 30]
Each figure is the median of --repeat runs, into preallocated outputs
(out=) where the method allows it; the binding on one thread (threads=1)
unless the line says every CPU.
"""

import argparse
import statistics
import time

import numpy as np

import nolcnv

SIZE = 2048


def median_ms(fn, repeat):
    fn()
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return statistics.median(times) * 1e3


def arguments(doc):
    """--library and --repeat, the library path taken at once."""
    parser = argparse.ArgumentParser(description=doc.splitlines()[0])
    parser.add_argument("--library", help="path of libnolcnv.so.1 (default: as the "
                        "package finds it)")
    parser.add_argument("--repeat", type=int, default=30)
    args = parser.parse_args()
    if args.library:
        nolcnv.library_path = args.library
    return args


def main():
    args = arguments(__doc__)

    frame = np.random.default_rng(1).integers(0, 4096, (SIZE, SIZE), dtype=np.uint16)
    mono = nolcnv.MonoLut(12, black=64, white=4000, gamma=2.2)
    wide = nolcnv.MonoLut(12, wide=True, black=64, white=4000, gamma=2.2)
    pseudo = nolcnv.PseudoLut(12, black=64, white=4000)
    table = mono.table.copy()
    palette = pseudo.palette
    bgr_palette = np.ascontiguousarray(palette[:, ::-1])
    bgr_table = bgr_palette[pseudo.table]  # (4096, 3): one lookup to BGR
    grey_words = table.astype(np.uint32) * 0x10101
    grey_triples = np.repeat(table[:, None], 3, 1)  # (4096, 3)

    o8 = np.empty((SIZE, SIZE), np.uint8)
    o24 = np.empty((SIZE, SIZE, 3), np.uint8)
    o32 = np.empty((SIZE, SIZE), np.uint32)
    b8 = nolcnv.output_buffer("grey8", SIZE, SIZE)
    b24 = nolcnv.output_buffer("grey24", SIZE, SIZE)
    b32 = nolcnv.output_buffer("grey32", SIZE, SIZE)
    p24 = nolcnv.output_buffer("pseudo24", SIZE, SIZE)

    cases = [
        ("grey 8-bit", [
            ("lut[frame]", lambda: table[frame]),
            ("np.take(out=)", lambda: np.take(table, frame, out=o8)),
            ("nolcnv.grey8(out=)", lambda: nolcnv.grey8(frame, mono, out=b8, threads=1)),
            ("nolcnv.grey8(out=), wide",
             lambda: nolcnv.grey8(frame, wide, out=b8, threads=1)),
            ("nolcnv.grey8(out=), every CPU", lambda: nolcnv.grey8(frame, mono, out=b8)),
        ]),
        ("grey 24-bit", [
            ("lut[frame] to 3 channels", lambda: np.repeat(table[frame][:, :, None], 3, 2)),
            ("np.take(out=) of a (4096,3) table",
             lambda: np.take(grey_triples, frame, axis=0, out=o24)),
            ("nolcnv.grey24(out=)", lambda: nolcnv.grey24(frame, mono, out=b24, threads=1)),
        ]),
        ("grey 32-bit", [
            ("words[frame]", lambda: grey_words[frame]),
            ("np.take(out=)", lambda: np.take(grey_words, frame, out=o32)),
            ("nolcnv.grey32(out=)", lambda: nolcnv.grey32(frame, mono, out=b32, threads=1)),
        ]),
        ("pseudo-colour 24-bit", [
            ("palette[lut[frame]]", lambda: bgr_palette[pseudo.table[frame]]),
            ("np.take(out=) of a (4096,3) table",
             lambda: np.take(bgr_table, frame, axis=0, out=o24)),
            ("nolcnv.pseudo24(out=)",
             lambda: nolcnv.pseudo24(frame, pseudo, out=p24, threads=1)),
        ]),
    ]
    pixels = SIZE * SIZE
    print(f"{SIZE}x{SIZE} frame, 12-bit samples, median of {args.repeat} runs, numpy "
          f"{np.__version__}")
    print(f"{'':40s} {'ms':>8s} {'ns/pixel':>9s} {'speed-up':>9s}")
    for title, methods in cases:
        print(title)
        results = [(name, median_ms(fn, args.repeat)) for name, fn in methods]
        numpy_best = min(ms for name, ms in results if not name.startswith("nolcnv"))
        for name, ms in results:
            speed = f"{numpy_best / ms:8.1f}x" if name.startswith("nolcnv") else ""
            print(f"  {name:38s} {ms:8.2f} {ms * 1e6 / pixels:9.2f} {speed:>9s}")
    print("speed-up: against the faster numpy method of the same image")
    for lut in (mono, wide, pseudo):
        lut.close()


if __name__ == "__main__":
    main()
