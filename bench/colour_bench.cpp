// Colour conversions of a 2048x2048 12-bit frame, in pixels per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "nolcnv.h"

namespace {

constexpr int32_t kSide = 2048;
constexpr int kBits = 12;

struct ColourInput {
  std::vector<uint16_t> frame;
  cnv_colorlut* lut;
  ColourInput()
      : frame(static_cast<std::size_t>(kSide) * kSide), lut(create_colorlut(kBits, 0, 255, 0)) {
    std::mt19937 rng(42);
    std::uniform_int_distribution<uint32_t> sample(0, (1u << kBits) - 1);
    for (auto& v : frame) v = static_cast<uint16_t>(sample(rng));
  }
  ~ColourInput() { del_colorlut(lut); }
};

const ColourInput& input() {
  static const ColourInput in;
  return in;
}

void BM_ColourEntry(benchmark::State& state) {
  const uint32_t format = static_cast<uint32_t>(state.range(0));
  const uint32_t mode = CNV_COLOR_MODE(format, state.range(1));
  const ColourInput& in = input();
  std::vector<uint32_t> out(static_cast<std::size_t>(kSide) * kSide);
  for (auto _ : state) {
    const int status =
        nolcnv_conv_buf_12tocol(mode, kSide, kSide, in.frame.data(), out.data(), in.lut);
    benchmark::DoNotOptimize(status);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_ColourEntry)
    ->ArgNames({"format", "phase"})
    ->Args({CNV_COLOR_24, 0})
    ->Args({CNV_COLOR_24, 2})
    ->Args({CNV_COLOR_32, 0})
    ->Args({CNV_COLOR_32, 2})
    ->Unit(benchmark::kMillisecond);

void BM_CNormalBmp32Red(benchmark::State& state) {
  const ColourInput& in = input();
  std::vector<uint32_t> out(static_cast<std::size_t>(kSide) * kSide);
  for (auto _ : state) {
    c_normal_bmp32_red(kSide, kSide, in.frame.data(), out.data(), in.lut);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_CNormalBmp32Red)->Unit(benchmark::kMillisecond);

}  // namespace
