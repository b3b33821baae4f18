import numpy as np
import pytest

import nolcnv

NAMES = ["scalar", "sse2", "avx2", "avx512"]


@pytest.fixture
def best():
    """The CPU's best set (no limit is set between tests); the limit is
    lifted again after the test."""
    name = nolcnv.active_isa()
    assert name in NAMES
    yield name
    nolcnv.set_isa_limit("avx512")


def scene(height=130, width=270):
    """A ramp with a colour cast and a little noise: white balance accepts
    it, and its rows end in part of a vector in every set."""
    y, x = np.mgrid[0:height, 0:width]
    base = 900 + (x * 5 + y * 3) % 1800
    cast = np.where((y % 2 == 0) & (x % 2 == 0), base * 5 // 4, base)
    noise = np.random.default_rng(34).integers(0, 64, (height, width))
    return (cast + noise).astype(np.uint16)


def results(frame, mono, pseudo, colour):
    return {
        "grey8": nolcnv.grey8(frame, mono, threads=1),
        "grey24 mirrored": nolcnv.grey24(frame, mono, mirror=True),
        "pseudo32 flipped": nolcnv.pseudo32(frame, pseudo, flip=True, threads=1),
        "colour24 bilinear": nolcnv.colour24(frame, colour, pattern="GRBG",
                                             method="bilinear"),
        "colour32 bilinear": nolcnv.colour32(frame, colour, method="bilinear", threads=1),
        "colour24 hq": nolcnv.colour24(frame, colour, pattern="BGGR", method="hq"),
        "colour32 hq": nolcnv.colour32(frame, colour, method="hq", threads=1),
        "white balance": np.array(nolcnv.white_balance(frame, colour)),
    }


def test_every_limit_gives_the_best_sets_bytes(best):
    frame = scene()
    with nolcnv.MonoLut(12, black=150, white=3900, gamma=1.7) as mono, \
            nolcnv.PseudoLut(12, black=80, white=4000, invert=True) as pseudo, \
            nolcnv.ColorLut(12, black=100, white=3900, gamma=2.2) as colour:
        want = results(frame, mono, pseudo, colour)
        for name in NAMES:
            nolcnv.set_isa_limit(name)
            # A set above the CPU's means the CPU's best.
            assert nolcnv.active_isa() == min(name, best, key=NAMES.index)
            for what, image in results(frame, mono, pseudo, colour).items():
                assert np.array_equal(image, want[what]), f"{what} under {name}"


@pytest.mark.parametrize("name", ["", "AVX2", "Sse2", "avx", "avx512f", " sse2", "sse2 ",
                                  "sse2\0", "sse2\0avx2", "neon", "none", "sse2é"])
def test_other_names_raise_value_error_and_change_nothing(best, name):
    nolcnv.set_isa_limit("sse2")
    with pytest.raises(ValueError, match="scalar, sse2, avx2, avx512"):
        nolcnv.set_isa_limit(name)
    assert nolcnv.active_isa() == "sse2"


@pytest.mark.parametrize("name", [None, b"sse2", 2, ["sse2"]])
def test_a_name_that_is_not_a_str_raises_type_error(best, name):
    with pytest.raises(TypeError):
        nolcnv.set_isa_limit(name)
    assert nolcnv.active_isa() == best
