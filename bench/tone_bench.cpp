// Tone-table computation against the power evaluations it cannot avoid:
// BM_ConvertSet recomputes a gamma-2.2 table over the whole level range;
// BM_PowAlone makes the same pow calls, with the same running-sum arguments,
// and nothing else. Items are levels.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "nolcnv.h"

namespace {

constexpr double kGamma = 2.2;

struct Shape {
  int32_t bits;
  bool wide;
  bool entries16;
};

constexpr Shape kShapes[] = {
    {12, false, false}, {12, true, false}, {12, false, true}, {12, true, true}, {16, false, false},
};

void BM_ConvertSet(benchmark::State& state) {
  const Shape& s = kShapes[state.range(0)];
  const int32_t flags =
      (s.wide ? CNV_FLAG_WIDE_INDEX : 0) | (s.entries16 ? CNV_FLAG_16BIT_ENTRIES : 0);
  // 16-bit entries exist in colour records only; one channel is timed.
  cnv_colorlut* record = create_colorlut(s.bits, 0, 255, flags);
  if (!record) std::abort();
  cnv_bwlut* curve = &record->green;
  const int32_t levels = int32_t{1} << s.bits;
  nolcnv_convert_set_ex(curve, 0, levels - 1, 0, kGamma);
  for (auto _ : state) {
    convert_set(curve);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * levels);
  state.SetLabel(std::to_string(s.bits) + (s.wide ? " wide" : " narrow") +
                 (s.entries16 ? " 16-bit" : " 8-bit"));
  del_colorlut(record);
}
BENCHMARK(BM_ConvertSet)->ArgName("shape")->DenseRange(0, 4);

void BM_PowAlone(benchmark::State& state) {
  const int32_t levels = int32_t{1} << state.range(0);
  const int32_t min = 0, max = levels - 1;
  const double exponent = 1.0 / kGamma;
  const double step = 1.0 / double(max - min);
  for (auto _ : state) {
    double x = 0.0;
    for (int32_t level = min; level < max; ++level) {
      benchmark::DoNotOptimize(std::pow(x, exponent));
      x = x + step;
    }
  }
  state.SetItemsProcessed(state.iterations() * levels);
}
BENCHMARK(BM_PowAlone)->ArgName("bits")->Arg(12)->Arg(16);

}  // namespace
