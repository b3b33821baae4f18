// White balance on a full-HD 12-bit Bayer frame: two passes over every cell.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "nolcnv.h"

namespace {

void BM_WhiteBalance(benchmark::State& state) {
  const int32_t width = 1920, height = 1080;
  std::vector<uint16_t> frame(size_t(width) * height);
  uint32_t seed = 1;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const uint32_t grey = 800 + uint32_t(x + y) + (seed >> 28);
      const bool red = y % 2 == 0 && x % 2 == 0, blue = y % 2 == 1 && x % 2 == 1;
      frame[size_t(y) * width + x] = uint16_t(red ? grey * 3 / 5 : blue ? grey * 4 / 5 : grey);
    }
  cnv_colorlut lut;
  std::memset(&lut, 0, sizeof lut);
  lut.green.bits = 12;
  int16_t r = 0, g = 0, b = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        nolcnv_whitebalance(0, width, height, frame.data(), &lut, 5, 95, 0, &r, &g, &b));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * width * height * 2);
}
BENCHMARK(BM_WhiteBalance);

}  // namespace
