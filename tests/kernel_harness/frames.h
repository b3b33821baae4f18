// Random frames, and the one smooth white-balance scene the tests and the
// benchmarks share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace nolcnv_test {

// width x height samples below limit (none for an empty size).
std::vector<uint16_t> random_frame(std::mt19937& rng, int32_t width, int32_t height,
                                   std::size_t limit);
// width x height samples below 2^bits.
std::vector<uint16_t> random_frame(int32_t width, int32_t height, int bits, uint32_t seed);

// A grey ramp with noise behind a Bayer filter (red at row 0, column 0)
// whose red and blue were scaled by 0.6 and 0.8: nearly every cell is
// accepted and most are retained. 12-bit samples.
std::vector<uint16_t> balanced_scene(int32_t width, int32_t height, uint32_t seed = 1);

// That scene (seed 3) behind the filter numbered `pattern` (CNV_BAYER_*:
// red at column 1 for GRBG and BGGR, at row 1 for GBRG and BGGR), its
// samples scaled from 12 bits to `depth`.
std::vector<uint16_t> balanced_scene_as(int pattern, int depth, int32_t width, int32_t height);

}  // namespace nolcnv_test
