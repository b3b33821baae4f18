// Colour conversions of a 2048x2048 12-bit frame, in pixels per second; the
// memcpy floor of the block kernel; the kernels over a sweep of sizes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "nolcnv.h"

namespace {

constexpr int32_t kSide = 2048;
constexpr int kBits = 12;

// Pairs the frame with the table built for its bit depth and owns that table: the constructor
// creates it and the destructor frees it.
struct ColourInput {
  std::vector<uint16_t> frame;
  cnv_colorlut* lut;
  ColourInput()
      : frame(static_cast<std::size_t>(kSide) * kSide), lut(create_colorlut(kBits, 0, 255, 0)) {
    // A fixed seed gives the same sequence of samples on each run with the same standard library,
    // so separate runs time the same work.
    std::mt19937 rng(42);
    std::uniform_int_distribution<uint32_t> sample(0, (1u << kBits) - 1);
    for (auto& v : frame) v = static_cast<uint16_t>(sample(rng));
  }
  ~ColourInput() { del_colorlut(lut); }
};

// Built on the first call and shared afterwards. Callers fetch it before their timed loop, so the
// set-up is not measured.
const ColourInput& input() {
  static const ColourInput in;
  return in;
}

// A random 12-bit frame of any size.
std::vector<uint16_t> frame_of(int32_t side) {
  std::vector<uint16_t> f(static_cast<std::size_t>(side) * side);
  std::mt19937 rng(7);
  std::uniform_int_distribution<uint32_t> sample(0, (1u << kBits) - 1);
  for (auto& v : f) v = static_cast<uint16_t>(sample(rng));
  return f;
}

using ColourEntry = decltype(&nolcnv_conv_buf_12tocol);

void run_colour_entry(benchmark::State& state, ColourEntry entry) {
  const uint32_t format = static_cast<uint32_t>(state.range(0));
  const uint32_t mode = CNV_COLOR_MODE(format, state.range(1));
  const ColourInput& in = input();
  // One 32-bit word per pixel is room enough for both formats; 24-bit output needs only three
  // quarters of it.
  std::vector<uint32_t> out(static_cast<std::size_t>(kSide) * kSide);
  for (auto _ : state) {
    const int status = entry(mode, kSide, kSide, in.frame.data(), out.data(), in.lut);
    benchmark::DoNotOptimize(status);
    // Makes the compiler assume that memory is read here, so it must perform the writes to out in
    // each iteration.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

void BM_ColourEntry(benchmark::State& state) { run_colour_entry(state, nolcnv_conv_buf_12tocol); }
BENCHMARK(BM_ColourEntry)
    ->ArgNames({"format", "phase"})
    ->ArgsProduct({{CNV_COLOR_24, CNV_COLOR_32}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMillisecond);

void BM_ColourEntryEx(benchmark::State& state) {
  run_colour_entry(state, nolcnv_conv_buf_12tocol_ex);
}
BENCHMARK(BM_ColourEntryEx)
    ->ArgNames({"format", "phase"})
    ->ArgsProduct({{CNV_COLOR_24, CNV_COLOR_32}, {0}})
    ->Unit(benchmark::kMillisecond);

// Converts nothing: the cost of the call itself.
void BM_ColourEntry16(benchmark::State& state) {
  run_colour_entry(state, nolcnv_conv_buf_16tocol16);
}
BENCHMARK(BM_ColourEntry16)->ArgNames({"format", "phase"})->Args({CNV_COLOR_24, 0});

// Calls the kernel directly, with no mode word and no status to check, on the same frame and table
// as the entry-point runs, so the times can be set side by side.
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

// The floor of a conversion that reads 2 and writes `out` bytes per pixel: a
// memcpy that moves as many bytes, (2 + out) / 2 read and as many written.
void BM_ColourMemcpyFloor(benchmark::State& state) {
  // Multiplying before halving keeps the odd case exact: for 3 output bytes, 5 * 2048 * 2048 / 2 =
  // 10485760 bytes, while taking 5 / 2 first would lose half a byte per pixel.
  const std::size_t bytes = (2 + static_cast<std::size_t>(state.range(0))) * kSide * kSide / 2;
  // Both vectors are written when constructed, so their pages are touched before the timing
  // starts.
  std::vector<uint8_t> from(bytes, 1), to(bytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_ColourMemcpyFloor)
    ->ArgName("out_bytes")
    ->Arg(3)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond);

// The three kernels on square frames of growing size; per-pixel cost should
// stay flat.
enum KernelId : int64_t { kBmp24, kCBmp32, kBlock32 };

void BM_KernelSweep(benchmark::State& state) {
  const auto kernel = static_cast<KernelId>(state.range(0));
  const auto side = static_cast<int32_t>(state.range(1));
  const auto frame = frame_of(side);
  std::vector<uint32_t> out(static_cast<std::size_t>(side) * side);
  // Only the table is taken from the shared input; it is built from the bit depth, not the frame
  // size, so one table serves each side.
  const cnv_colorlut* lut = input().lut;
  for (auto _ : state) {
    // The choice is made once per frame, so its cost is spread over at least 256 * 256 = 65536
    // pixels.
    switch (kernel) {
      case kBmp24:
        normal_bmp24_red(side, side, frame.data(), reinterpret_cast<uint8_t*>(out.data()), lut);
        break;
      case kCBmp32: c_normal_bmp32_red(side, side, frame.data(), out.data(), lut); break;
      case kBlock32: normal_bmp32_red(side, side, frame.data(), out.data(), lut); break;
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * side * side);
}
BENCHMARK(BM_KernelSweep)
    ->ArgNames({"kernel", "side"})
    ->ArgsProduct({{kBmp24, kCBmp32, kBlock32}, {256, 512, 1024, 2048, 4096}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
