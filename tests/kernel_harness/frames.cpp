#include "kernel_harness/frames.h"

namespace nolcnv_test {

std::vector<uint16_t> random_frame(std::mt19937& rng, int32_t width, int32_t height,
                                   std::size_t limit) {
  if (width <= 0 || height <= 0 || limit == 0) return {};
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
      const uint32_t grey = 800 + uint32_t(x + y) % 2400 + (seed >> 26);
      const bool red = y % 2 == 0 && x % 2 == 0, blue = y % 2 == 1 && x % 2 == 1;
      frame[std::size_t(y) * std::size_t(width) + std::size_t(x)] = uint16_t(red    ? grey * 3 / 5
                                                                             : blue ? grey * 4 / 5
                                                                                    : grey);
    }
  return frame;
}

}  // namespace nolcnv_test
