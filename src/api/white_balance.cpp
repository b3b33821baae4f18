// White-balance estimation: factors that bring a Bayer frame's red and blue
// to its green, measured on the 2x2 cells that are neither too dark nor too
// bright and whose colour is close to the frame's average colour.
//
// The arithmetic follows fixed 32-bit rules with exact truncations. Where a
// 32-bit step could overflow for large thresholds or offsets it is done in
// 64 bits instead, which gives the same value wherever 32 bits suffice.
#include <cassert>
#include <cstddef>
#include <cstdint>

#include "core/isa.h"
#include "nolcnv.h"
#include "white_balance/white_balance_cells.h"

namespace {

using nolcnv::wb::Filters;
using nolcnv::wb::FirstSums;
using nolcnv::wb::kFirstRow;
using nolcnv::wb::kMaxPhase;
using nolcnv::wb::kRatioOne;
using nolcnv::wb::ratio;
using nolcnv::wb::Scan;
using nolcnv::wb::SecondSums;
using nolcnv::wb::Window;

constexpr int32_t kMinRows = 2;  // fewer: a bad argument
constexpr int32_t kMinUsefulRows = kFirstRow + 2;
constexpr int32_t kMinRetainedCells = 100;
constexpr int64_t kPercent = 100;
constexpr int64_t kChannels = 3;
constexpr int kSampleBits = 16;

void first_pass(const Scan& s, FirstSums& sums) {
  switch (nolcnv::active_isa()) {
    case nolcnv::Isa::kAvx2:
      return nolcnv::wb::first_pass_avx2(s, sums);
    case nolcnv::Isa::kSse2:
      return nolcnv::wb::first_pass_sse2(s, sums);
    case nolcnv::Isa::kScalar:
      break;
  }
  for (int32_t pair = 0; pair < s.row_pairs; ++pair)
    nolcnv::wb::first_cells(s, pair, 0, s.cells_per_pair, sums);
}

void second_pass(const Scan& s, const Filters& f, SecondSums& sums) {
  switch (nolcnv::active_isa()) {
    case nolcnv::Isa::kAvx2:
      return nolcnv::wb::second_pass_avx2(s, f, sums);
    case nolcnv::Isa::kSse2:
      return nolcnv::wb::second_pass_sse2(s, f, sums);
    case nolcnv::Isa::kScalar:
      break;
  }
  for (int32_t pair = 0; pair < s.row_pairs; ++pair)
    nolcnv::wb::second_cells(s, f, pair, 0, s.cells_per_pair, sums);
}

// Every quotient stays below 30010, so the 16-bit narrowing keeps it whole.
int16_t percent_gain(int64_t quotient) {
  return static_cast<int16_t>(static_cast<int16_t>(quotient) / kPercent);
}

}  // namespace

extern "C" {

NOLCNV_API int nolcnv_whitebalance(uint32_t mode, int32_t width, int32_t height,
                                   const uint16_t* frame, const cnv_colorlut* colorlut,
                                   int32_t low_percent, int32_t high_percent, int32_t offset,
                                   int16_t* red_gain, int16_t* green_gain, int16_t* blue_gain) {
  int32_t phase = static_cast<int8_t>(mode >> CNV_PHASE_SHIFT);
  if (phase > kMaxPhase) return CNV_ERR_ARG;
  if (phase < 0) phase = 0;
  if (height < kMinRows) return CNV_ERR_ARG;
  if (height < kMinUsefulRows) return CNV_ERR_WB;

  const int32_t bits = colorlut->green.bits;
  // A record no constructor makes would need shifts the language leaves
  // undefined; a negative lower threshold would admit zero divisors.
  if (bits < 1 || bits > CNV_MAX_BITS) return CNV_ERR_ARG;
  if (low_percent < 0) return CNV_ERR_ARG;

  const int32_t row_pairs = (height - kFirstRow) / 2;
  const int32_t cells_per_pair = width >= 2 ? width / 2 : 0;
  // No cell: nothing is accepted. (Walking no cells of a frame narrower
  // than a cell would still form row addresses from its width, which for a
  // negative width point outside the frame.)
  if (cells_per_pair == 0) return CNV_ERR_WB;
  // The cell counts are 32-bit; only a frame beyond 16 GiB could exceed them.
  if (static_cast<int64_t>(row_pairs) * cells_per_pair > INT32_MAX) return CNV_ERR_ARG;

  const int64_t full_scale = int64_t{1} << bits;
  Scan scan{};
  scan.frame = frame;
  scan.stride = static_cast<std::size_t>(width);
  scan.row_pairs = row_pairs;
  scan.cells_per_pair = cells_per_pair;
  scan.shift = colorlut->green.wide_index == 1 ? static_cast<unsigned>(kSampleBits - bits) : 0u;
  scan.offset = offset;
  scan.lower = low_percent * full_scale / kPercent;
  scan.upper = high_percent * full_scale / kPercent;
  scan.phase = phase;
  scan.layout = nolcnv::wb::kLayouts[phase];

  FirstSums first;
  first_pass(scan, first);
  if (first.accepted == 0) return CNV_ERR_WB;
  const int32_t accepted = static_cast<int32_t>(first.accepted);

  // Accepted working values exceed a lower threshold of at least zero, so
  // every mean, green and blue below is at least 1. All samples share one
  // offset, so no working value exceeds another by more than 65535 and every
  // ratio stays below 65536 * 10000: the 32-bit ratios lose nothing.
  const int64_t mean_red = first.red / accepted;
  const int64_t mean_green = first.green / accepted;
  const int64_t mean_blue = first.blue / accepted;
  const Filters filters{Window(static_cast<int32_t>(ratio(mean_red, mean_green))),
                        Window(static_cast<int32_t>(ratio(mean_blue, mean_green))),
                        Window(static_cast<int32_t>(ratio(mean_red, mean_blue))),
                        mean_green / 2};

  SecondSums second;
  second_pass(scan, filters, second);
  if (second.retained < kMinRetainedCells) return CNV_ERR_WB;
  const int32_t retained = static_cast<int32_t>(second.retained);
  const int64_t red_ratio_sum = second.red_ratio, blue_ratio_sum = second.blue_ratio;

  // Retained ratios lie above a window end of at least zero: means >= 1.
  const int64_t mean_red_ratio = red_ratio_sum / retained;
  const int64_t mean_blue_ratio = blue_ratio_sum / retained;
  assert(mean_red_ratio > 0 && mean_blue_ratio > 0);
  const int64_t red_factor = kRatioOne * kRatioOne / mean_red_ratio;
  const int64_t blue_factor = kRatioOne * kRatioOne / mean_blue_ratio;
  const int64_t divisor = (red_factor + blue_factor + kRatioOne) / kChannels;
  assert(divisor > 0);
  *red_gain = percent_gain(red_factor * kRatioOne / divisor);
  *green_gain = percent_gain(kRatioOne * kRatioOne / divisor);
  *blue_gain = percent_gain(blue_factor * kRatioOne / divisor);
  return CNV_OK;
}

}  // extern "C"
