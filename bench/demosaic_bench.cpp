// The gradient-corrected demosaic against this library's bilinear colour
// conversion and, where OpenCV is linked, its edge-aware 16-bit demosaic,
// all on one 2048x2048 12-bit frame on one thread, in pixels per second.
// The ratios of the targets: BM_Hq/format:0 over
// BM_Bilinear/format:0, and BM_Hq/format:0 over BM_OpenCvEdgeAware.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "nolcnv.h"

#ifdef NOLCNV_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int32_t kSide = 2048;
constexpr int kBits = 12;

struct Scene {
  std::vector<uint16_t> frame;
  cnv_colorlut* lut;
  Scene() : frame(static_cast<std::size_t>(kSide) * kSide), lut(create_colorlut(kBits, 0, 255, 0)) {
    std::mt19937 rng(24);
    std::uniform_int_distribution<uint32_t> sample(0, (1u << kBits) - 1);
    for (auto& v : frame) v = static_cast<uint16_t>(sample(rng));
  }
  ~Scene() { del_colorlut(lut); }
};

const Scene& scene() {
  static const Scene s;
  return s;
}

template <int (*kEntry)(uint32_t, int32_t, int32_t, const uint16_t*, void*, const cnv_colorlut*)>
void run(benchmark::State& state) {
  const uint32_t mode = CNV_COLOR_MODE(state.range(0), state.range(1));
  const Scene& s = scene();
  std::vector<uint32_t> out(static_cast<std::size_t>(kSide) * kSide);
  for (auto _ : state) {
    const int status = kEntry(mode, kSide, kSide, s.frame.data(), out.data(), s.lut);
    benchmark::DoNotOptimize(status);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

void BM_Hq(benchmark::State& state) { run<nolcnv_conv_buf_12tocol_hq>(state); }
BENCHMARK(BM_Hq)
    ->ArgNames({"format", "pattern"})
    ->ArgsProduct({{CNV_COLOR_24, CNV_COLOR_32}, {CNV_BAYER_RGGB, CNV_BAYER_GBRG}})
    ->Unit(benchmark::kMillisecond);

void BM_Bilinear(benchmark::State& state) { run<nolcnv_conv_buf_12tocol>(state); }
BENCHMARK(BM_Bilinear)
    ->ArgNames({"format", "phase"})
    ->Args({CNV_COLOR_24, 0})
    ->Unit(benchmark::kMillisecond);

#ifdef NOLCNV_BENCH_OPENCV
// OpenCV names the pattern by row 1's columns 1 and 2: GenICam's RGGB is its
// BayerBG.
void BM_OpenCvEdgeAware(benchmark::State& state) {
  cv::setNumThreads(1);
  const Scene& s = scene();
  const cv::Mat raw(kSide, kSide, CV_16UC1, const_cast<uint16_t*>(s.frame.data()));
  cv::Mat out;
  for (auto _ : state) {
    cv::demosaicing(raw, out, cv::COLOR_BayerBG2BGR_EA);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_OpenCvEdgeAware)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
