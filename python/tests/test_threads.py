from concurrent.futures import ThreadPoolExecutor

import numpy as np

import nolcnv


def test_four_threads_give_the_bytes_of_one(rng):
    frames = [rng.integers(0, 4096, (480, 640), dtype=np.uint16) for _ in range(4)]
    with nolcnv.MonoLut(12, gamma=2.2) as mono, nolcnv.PseudoLut(12) as pseudo, \
            nolcnv.ColorLut(12, gamma=0.8) as colour:
        def convert(frame):
            return b"".join(image.tobytes() for image in (
                nolcnv.grey24(frame, mono, flip=True), nolcnv.pseudo32(frame, pseudo),
                nolcnv.colour24(frame, colour, phase=2)))

        alone = [convert(frame) for frame in frames]
        for _ in range(3):
            with ThreadPoolExecutor(4) as pool:
                assert list(pool.map(convert, frames)) == alone
