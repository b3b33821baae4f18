// White balance on 12-bit Bayer frames (the scene of tests/kernel_harness): two passes
// over every cell. Items are pixels. BM_WhiteBalanceMemcpy copies the same
// frame once, the floor the estimate is compared with; the sweep shows how
// the cost grows with size. BM_WhiteBalanceFrame16 estimates a 16-bit Bayer
// frame through the frame entry with rows back to back (pad 0) and 64 bytes
// apart beyond their samples, as camera drivers hand them over.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "kernel_harness/frames.h"
#include "nolcnv.h"

namespace {

constexpr int32_t kBits = 12;
constexpr int32_t kSide = 2048;

const std::vector<uint16_t>& frame_of(int32_t side) {
  static std::map<int32_t, std::vector<uint16_t>> frames;
  auto it = frames.find(side);
  if (it == frames.end()) it = frames.emplace(side, nolcnv_test::balanced_scene(side, side)).first;
  return it->second;
}

void run_white_balance(benchmark::State& state, int32_t width, int32_t height,
                       const uint16_t* frame) {
  cnv_colorlut lut;
  std::memset(&lut, 0, sizeof lut);
  // The record is not built by the library here: it is all zero apart from the bit depth of green.
  lut.green.bits = kBits;
  int16_t r = 0, g = 0, b = 0;
  for (auto _ : state) {
    if (nolcnv_whitebalance(0, width, height, frame, &lut, 5, 95, 0, &r, &g, &b) != CNV_OK)
      state.SkipWithError("estimate refused");
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * int64_t(width) * height);
}

void BM_WhiteBalance(benchmark::State& state) {
  const int32_t width = 1920, height = 1080;
  // Built before the timed loop, so making the scene does not count.
  const std::vector<uint16_t> frame = nolcnv_test::balanced_scene(width, height);
  run_white_balance(state, width, height, frame.data());
}
BENCHMARK(BM_WhiteBalance);

void BM_WhiteBalance2048(benchmark::State& state) {
  run_white_balance(state, kSide, kSide, frame_of(kSide).data());
}
BENCHMARK(BM_WhiteBalance2048);

void BM_WhiteBalanceMemcpy(benchmark::State& state) {
  const std::vector<uint16_t>& in = frame_of(kSide);
  // Allocated outside the loop, so that the copy alone is timed.
  std::vector<uint16_t> out(in.size());
  for (auto _ : state) {
    std::memcpy(out.data(), in.data(), in.size() * sizeof in[0]);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kSide) * kSide);
}
BENCHMARK(BM_WhiteBalanceMemcpy);

void BM_WhiteBalanceSweep(benchmark::State& state) {
  const int32_t side = int32_t(state.range(0));
  run_white_balance(state, side, side, frame_of(side).data());
}
// Runs sides 256, 512, 1024, 2048 and 4096, each step with four times the pixels of the one
// before.
BENCHMARK(BM_WhiteBalanceSweep)->ArgName("side")->RangeMultiplier(2)->Range(256, 4096);

void BM_WhiteBalanceFrame16(benchmark::State& state) {
  const std::size_t pad = std::size_t(state.range(0));
  const std::vector<uint16_t>& scene = frame_of(kSide);
  const std::size_t row = std::size_t(kSide) * sizeof(uint16_t);
  const std::size_t stride = row + pad;
  std::vector<uint8_t> bytes(stride * kSide);
  for (std::size_t y = 0; y < std::size_t(kSide); ++y)
    std::memcpy(bytes.data() + y * stride, scene.data() + y * kSide, row);
  const cnv_frame frame{bytes.data(), kSide, kSide, pad ? int64_t(stride) : 0, CNV_PF_BAYERRG16,
                        0};
  cnv_colorlut lut;
  std::memset(&lut, 0, sizeof lut);
  lut.green.bits = 16;
  int16_t r = 0, g = 0, b = 0;
  for (auto _ : state) {
    if (nolcnv_whitebalance_frame(&frame, &lut, 0, 100, 0, &r, &g, &b, nullptr, nullptr) !=
        CNV_OK)
      state.SkipWithError("estimate refused");
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kSide) * kSide);
}
BENCHMARK(BM_WhiteBalanceFrame16)->ArgName("pad")->Arg(0)->Arg(64);

}  // namespace
