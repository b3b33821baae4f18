#!/usr/bin/env python3
"""Times convert_frame on packed camera frames against what a Python user
writes without it: a numpy unpack of the packed bytes into uint16, then the
16-bit call. 2048 x 2048 frames, Mono12p to grey8 and BayerRG12p to
colour24, as bytes.

Usage: bench_frames.py [--library build/libnolcnv.so.1] [--repeat 30]
Each figure is the median of --repeat runs into preallocated outputs
(out=), on every CPU unless the line says one thread; the speed-up is the
unpack-then-convert time over convert_frame's, in the same run.
"""

import numpy as np

import nolcnv

from bench_binding import arguments, median_ms

SIZE = 2048


def pack12p(samples):
    """GenICam 12p: sample 0 in bits 0-11 of the run, sample 1 in 12-23, ..."""
    s = samples.ravel().astype(np.uint16)
    out = np.empty(s.size // 2 * 3, np.uint8)
    out[0::3] = s[0::2] & 0xFF
    out[1::3] = (s[0::2] >> 8) | (s[1::2] & 0x0F) << 4
    out[2::3] = s[1::2] >> 4
    return out.tobytes()


def numpy_unpack12p(raw, height, width):
    """The unpack a numpy user writes for 12p: three bytes, two samples."""
    b = np.frombuffer(raw, np.uint8).astype(np.uint16)
    first, middle, last = b[0::3], b[1::3], b[2::3]
    out = np.empty(height * width, np.uint16)
    out[0::2] = first | (middle & 0x0F) << 8
    out[1::2] = middle >> 4 | last << 4
    return out.reshape(height, width)


def main():
    args = arguments(__doc__)

    samples = np.random.default_rng(1).integers(0, 4096, (SIZE, SIZE), dtype=np.uint16)
    raw = pack12p(samples)
    assert np.array_equal(numpy_unpack12p(raw, SIZE, SIZE), samples)
    mono = nolcnv.MonoLut(12, black=64, white=4000, gamma=2.2)
    colour = nolcnv.ColorLut(12, black=64, white=4000, gamma=2.2)
    g8 = nolcnv.output_buffer("grey8", SIZE, SIZE)
    c24 = nolcnv.output_buffer("colour24", SIZE, SIZE)
    assert np.array_equal(nolcnv.convert_frame(raw, SIZE, SIZE, "Mono12p", "grey8", mono),
                          nolcnv.grey8(samples, mono))

    def unpacked_grey8(threads=None):
        return nolcnv.grey8(numpy_unpack12p(raw, SIZE, SIZE), mono, out=g8, threads=threads)

    def unpacked_colour24(threads=None):
        return nolcnv.colour24(numpy_unpack12p(raw, SIZE, SIZE), colour, out=c24,
                               threads=threads)

    cases = [
        ("Mono12p to grey8", [
            ("numpy unpack alone", lambda: numpy_unpack12p(raw, SIZE, SIZE)),
            ("grey8 of the unpacked frame alone", lambda: nolcnv.grey8(samples, mono, out=g8)),
            ("numpy unpack + grey8", unpacked_grey8),
            ("convert_frame", lambda: nolcnv.convert_frame(raw, SIZE, SIZE, "Mono12p",
                                                           "grey8", mono, out=g8)),
            ("numpy unpack + grey8, one thread", lambda: unpacked_grey8(1)),
            ("convert_frame, one thread", lambda: nolcnv.convert_frame(
                raw, SIZE, SIZE, "Mono12p", "grey8", mono, out=g8, threads=1)),
        ]),
        ("BayerRG12p to colour24 (hq)", [
            ("numpy unpack + colour24", unpacked_colour24),
            ("convert_frame", lambda: nolcnv.convert_frame(raw, SIZE, SIZE, "BayerRG12p",
                                                           "colour24", colour, out=c24)),
            ("numpy unpack + colour24, one thread", lambda: unpacked_colour24(1)),
            ("convert_frame, one thread", lambda: nolcnv.convert_frame(
                raw, SIZE, SIZE, "BayerRG12p", "colour24", colour, out=c24, threads=1)),
        ]),
    ]
    print(f"{SIZE}x{SIZE} packed 12-bit frames as bytes, median of {args.repeat} runs, numpy "
          f"{np.__version__}, ISA {nolcnv.active_isa()}")
    print(f"{'':42s} {'ms':>8s} {'speed-up':>9s}")
    for title, methods in cases:
        print(title)
        results = dict((name, median_ms(fn, args.repeat)) for name, fn in methods)
        for name, ms in results.items():
            speed = ""
            if name.startswith("convert_frame"):
                other = name.replace("convert_frame", "numpy unpack + " + title.split()[2])
                speed = f"{results[other] / ms:8.1f}x"
            print(f"  {name:40s} {ms:8.2f} {speed:>9s}".rstrip())
    print("speed-up: numpy unpack + the 16-bit call over convert_frame, same threads")
    mono.close()
    colour.close()


if __name__ == "__main__":
    main()
