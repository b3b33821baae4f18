/*
 * Generates unpadded row-major frames of 16-bit samples that can be reproduced from a seed. The
 * random frames draw uniformly below a limit, while balanced_scene computes a ramp with noise and
 * balanced_scene_as cuts a shifted window out of it. Empty sizes give an empty frame.
 */
#include "kernel_harness/frames.h"

#include "nolcnv.h"

namespace nolcnv_test {

std::vector<uint16_t> random_frame(std::mt19937& rng, int32_t width, int32_t height,
                                   std::size_t limit) {
  if (width <= 0 || height <= 0 || limit == 0) return {};
  // The bounds are inclusive, so a limit of 4096 draws 0 to 4095. A zero limit has returned
  // already, as the subtraction would wrap.
  std::uniform_int_distribution<uint32_t> d(0, static_cast<uint32_t>(limit - 1));
  std::vector<uint16_t> f(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (uint16_t& w : f) w = static_cast<uint16_t>(d(rng));
  return f;
}

std::vector<uint16_t> random_frame(int32_t width, int32_t height, int bits, uint32_t seed) {
  std::mt19937 rng(seed);
  return random_frame(rng, width, height, std::size_t{1} << bits);
}

std::vector<uint16_t> balanced_scene(int32_t width, int32_t height, uint32_t seed) {
  if (width <= 0 || height <= 0) return {};
  std::vector<uint16_t> frame(std::size_t(width) * std::size_t(height));
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      seed = seed * 1664525u + 1013904223u;
      // The top six bits of the seed add 0 to 63, so the peak is 800 + 2399 + 63 = 3262, within 12
      // bits.
      const uint32_t grey = 800 + uint32_t(x + y) % 2400 + (seed >> 26);
      const bool red = y % 2 == 0 && x % 2 == 0, blue = y % 2 == 1 && x % 2 == 1;
      frame[std::size_t(y) * std::size_t(width) + std::size_t(x)] = uint16_t(red    ? grey * 3 / 5
                                                                             : blue ? grey * 4 / 5
                                                                                    : grey);
    }
  return frame;
}

std::vector<uint16_t> balanced_scene_as(int pattern, int depth, int32_t w, int32_t h) {
  if (w <= 0 || h <= 0) return {};
  // One extra row and column leave room for the shift by dx and dy. At depth 10 a sample of 3262
  // becomes 815, at depth 14 it becomes 13048.
  const std::vector<uint16_t> rggb = balanced_scene(w + 1, h + 1, 3);
  const int dx = pattern == CNV_BAYER_GRBG || pattern == CNV_BAYER_BGGR ? 1 : 0;
  const int dy = pattern == CNV_BAYER_GBRG || pattern == CNV_BAYER_BGGR ? 1 : 0;
  std::vector<uint16_t> s(std::size_t(w) * std::size_t(h));
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t v = rggb[std::size_t(y + dy) * std::size_t(w + 1) + std::size_t(x + dx)];
      s[std::size_t(y) * std::size_t(w) + std::size_t(x)] =
          uint16_t(depth >= 12 ? v << (depth - 12) : v >> (12 - depth));
    }
  return s;
}

}  // namespace nolcnv_test
