// White-balance estimation: factors that bring a Bayer frame's red and blue
// to its green, measured on the 2x2 cells that are neither too dark nor too
// bright and whose colour is close to the frame's average colour.
//
// The arithmetic follows fixed 32-bit rules with exact truncations. Where a
// 32-bit step could overflow for large thresholds or offsets it is done in
// 64 bits instead, which gives the same value wherever 32 bits suffice.
#include "white_balance/estimate.h"

#include <cassert>
#include <cstddef>
#include <cstdint>

#include "core/bands.h"
#include "white_balance/white_balance_cells.h"
#include "white_balance/white_balance_forms.h"

namespace nolcnv::wb {
namespace {

constexpr int32_t kMinRows = 2;  // fewer: a bad argument
constexpr int32_t kMinUsefulRows = kFirstRow + 2;
constexpr int32_t kMinRetainedCells = 100;
constexpr int64_t kPercent = 100;
constexpr int64_t kChannels = 3;
constexpr int kSampleBits = 16;

// Every quotient stays below 30010, so the 16-bit narrowing keeps it whole.
int16_t percent_gain(int64_t quotient) {
  return static_cast<int16_t>(static_cast<int16_t>(quotient) / kPercent);
}

// The checks, in the entry point's order, and the walk they allow.
int prepare(const Request& r, Scan& scan) {
  int32_t phase = static_cast<int8_t>(r.mode >> CNV_PHASE_SHIFT);
  if (phase > kMaxPhase) return CNV_ERR_ARG;
  if (phase < 0) phase = 0;
  if (r.height < kMinRows) return CNV_ERR_ARG;
  if (r.height < kMinUsefulRows) return CNV_ERR_WB;

  const int32_t bits = r.colorlut->green.bits;
  // A record no constructor makes would need shifts the language leaves
  // undefined; a negative lower threshold would admit zero divisors.
  if (bits < 1 || bits > CNV_MAX_BITS) return CNV_ERR_ARG;
  if (r.low_percent < 0) return CNV_ERR_ARG;

  const int32_t row_pairs = (r.height - kFirstRow) / 2;
  const int32_t cells_per_pair = r.width >= 2 ? r.width / 2 : 0;
  // No cell: nothing is accepted. (Walking no cells of a frame narrower
  // than a cell would still form row addresses from its width, which for a
  // negative width point outside the frame.)
  if (cells_per_pair == 0) return CNV_ERR_WB;
  // The cell counts are 32-bit; only a frame beyond 16 GiB could exceed them.
  if (static_cast<int64_t>(row_pairs) * cells_per_pair > INT32_MAX) return CNV_ERR_ARG;

  const int64_t full_scale = int64_t{1} << bits;
  scan.frame = r.frame;
  scan.stride = static_cast<std::size_t>(r.width);
  scan.row_pairs = row_pairs;
  scan.cells_per_pair = cells_per_pair;
  scan.shift = r.colorlut->green.wide_index == 1 ? static_cast<unsigned>(kSampleBits - bits) : 0u;
  scan.offset = r.offset;
  scan.lower = r.low_percent * full_scale / kPercent;
  scan.upper = r.high_percent * full_scale / kPercent;
  scan.phase = phase;
  scan.layout = kLayouts[phase];
  return CNV_OK;
}

// Everything after the checks, whatever runs the passes: first_pass(sums)
// and second_pass(filters, sums) fill zeroed sums over the whole walk and
// return CNV_OK, or the status to give up with.
template <class FirstPass, class SecondPass>
int estimate_from(FirstPass&& first_pass, SecondPass&& second_pass, Gains& gains) {
  FirstSums first;
  if (const int status = first_pass(first); status != CNV_OK) return status;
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
                        Window(static_cast<int32_t>(ratio(mean_red, mean_blue))), mean_green / 2};

  SecondSums second;
  if (const int status = second_pass(filters, second); status != CNV_OK) return status;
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
  gains.red = percent_gain(red_factor * kRatioOne / divisor);
  gains.green = percent_gain(kRatioOne * kRatioOne / divisor);
  gains.blue = percent_gain(blue_factor * kRatioOne / divisor);
  return CNV_OK;
}

void add(FirstSums& total, const FirstSums& part) {
  total.accepted += part.accepted;
  total.red += part.red;
  total.green += part.green;
  total.blue += part.blue;
}

void add(SecondSums& total, const SecondSums& part) {
  total.retained += part.retained;
  total.red_ratio += part.red_ratio;
  total.blue_ratio += part.blue_ratio;
}

}  // namespace

int estimate(const Request& r, Gains& gains) {
  Scan scan{};
  if (const int status = prepare(r, scan); status != CNV_OK) return status;
  const WhiteBalanceForms& forms = white_balance_forms().active();
  return estimate_from(
      [&](FirstSums& sums) {
        forms.first_pass(scan, sums);
        return CNV_OK;
      },
      [&](const Filters& filters, SecondSums& sums) {
        forms.second_pass(scan, filters, sums);
        return CNV_OK;
      },
      gains);
}

int estimate_in_bands(const Request& r, cnv_runner runner, void* runner_opaque, Gains& gains) {
  Scan scan{};
  if (const int status = prepare(r, scan); status != CNV_OK) return status;
  const WhiteBalanceForms& forms = white_balance_forms().active();
  // Bands of whole row pairs of the scanned rows; each band walks its own
  // pairs as a frame of its own that starts 2 * pairs rows further down.
  const Bands bands = split_rows(r.width, 2 * scan.row_pairs, 2);
  const auto band_scan = [&](uint32_t i) {
    Scan band = scan;
    band.frame += static_cast<std::size_t>(bands.first(i)) * scan.stride;
    band.row_pairs = bands.count_of(i) / 2;
    return band;
  };
  // Integer sums, added band by band once the runner is done: exact, so the
  // totals are the whole walk's for any split and any order.
  FirstSums first[kMaxBands];
  SecondSums second[kMaxBands];
  return estimate_from(
      [&](FirstSums& total) {
        auto task = [&](uint32_t i) { forms.first_pass(band_scan(i), first[i]); };
        if (run_bands(bands.count, runner, runner_opaque, task) != CNV_OK) return CNV_ERR_RUNNER;
        for (uint32_t i = 0; i < bands.count; ++i) add(total, first[i]);
        return CNV_OK;
      },
      [&](const Filters& filters, SecondSums& total) {
        auto task = [&](uint32_t i) { forms.second_pass(band_scan(i), filters, second[i]); };
        if (run_bands(bands.count, runner, runner_opaque, task) != CNV_OK) return CNV_ERR_RUNNER;
        for (uint32_t i = 0; i < bands.count; ++i) add(total, second[i]);
        return CNV_OK;
      },
      gains);
}

}  // namespace nolcnv::wb
