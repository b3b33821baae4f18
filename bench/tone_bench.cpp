// Tone-table computation against the power evaluations it cannot avoid:
// BM_ConvertSet recomputes a gamma-2.2 table over the whole level range;
// BM_PowAlone makes the same pow calls, with the same running-sum arguments,
// and nothing else. Items are levels.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "nolcnv.h"

namespace {

constexpr double kGamma = 2.2;

struct Shape {
  int32_t bits;
  bool wide;
  bool entries16;
};

constexpr Shape kShapes[] = {
    {12, false, false}, {12, true, false}, {12, false, true}, {12, true, true},
    {16, false, false}, {16, true, false}, {16, false, true}, {16, true, true},
};
constexpr int64_t kLastShape = std::size(kShapes) - 1;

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
BENCHMARK(BM_ConvertSet)->ArgName("shape")->DenseRange(0, kLastShape);

// The settings entry points on a 12-bit record: clamping and storing, then
// the same computation.
void BM_SettingsGrey(benchmark::State& state) {
  cnv_bwlut* curve = create_bwlut(12, 0, 255, 0);
  if (!curve) std::abort();
  const bool ex = state.range(0) != 0;
  for (auto _ : state) {
    if (ex)
      nolcnv_convert_set_ex(curve, 100, 3900, CNV_MODE_GAMMA, kGamma);
    else
      nolcnv_convert_set(curve, 100, 3900, CNV_MODE_GAMMA);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * curve->levels);
  state.SetLabel(ex ? "nolcnv_convert_set_ex" : "nolcnv_convert_set");
  del_bwlut(curve);
}
BENCHMARK(BM_SettingsGrey)->ArgName("ex")->Arg(0)->Arg(1);

// Three channels, so three tables per call.
void BM_SettingsColour(benchmark::State& state) {
  cnv_colorlut* record = create_colorlut(12, 0, 255, 0);
  if (!record) std::abort();
  for (auto _ : state) {
    nolcnv_convert_set_col_ex(record, 100, 110, 120, 3900, 3800, 3700, CNV_MODE_GAMMA, kGamma,
                              150.0);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 3 * record->green.levels);
  del_colorlut(record);
}
BENCHMARK(BM_SettingsColour);

// The block fill of a whole wide table of 16-bit entries; items are words.
void BM_Memsetw(benchmark::State& state) {
  std::vector<uint16_t> words(CNV_WIDE_ENTRIES);
  for (auto _ : state) {
    memsetw(words.data(), 0x1234, static_cast<uint32_t>(words.size()));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(words.size()));
}
BENCHMARK(BM_Memsetw);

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
