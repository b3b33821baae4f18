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

#include "nolcnv.h"

namespace {

constexpr int32_t kFirstRow = 30;         // rows above it are never read
constexpr int32_t kMinRows = 2;           // fewer: a bad argument
constexpr int32_t kMinUsefulRows = kFirstRow + 2;
constexpr int32_t kMaxPhase = 3;
constexpr int32_t kMinRetainedCells = 100;
constexpr int64_t kPercent = 100;
constexpr int64_t kRatioOne = 10000;      // fixed-point ratios: 10000 = 1.0
constexpr int64_t kWindowHalfWidth = 2000;
constexpr int64_t kChannels = 3;
constexpr int kSampleBits = 16;

enum Corner { kTopLeft, kTopRight, kBottomLeft, kBottomRight, kCorners };

struct Layout {
  Corner red, green1, green2, blue;
};

// Indexed by the white-balance phase, whose 2 and 3 are the colour
// conversion's 3 and 2.
constexpr Layout kLayouts[kMaxPhase + 1] = {
    {kTopLeft, kTopRight, kBottomLeft, kBottomRight},
    {kTopRight, kTopLeft, kBottomRight, kBottomLeft},
    {kBottomLeft, kTopLeft, kBottomRight, kTopRight},
    {kBottomRight, kTopRight, kBottomLeft, kTopLeft},
};

struct Cell {
  int64_t red, green, blue;
};

struct Scan {
  const uint16_t* frame;
  std::size_t stride;  // samples per row
  int32_t row_pairs;
  int32_t cells_per_pair;
  unsigned shift;  // wide samples: 16 - bits
  int64_t offset;
  int64_t lower, upper;  // exclusive thresholds on working values
  Layout layout;
};

// Calls visit(cell) for every cell whose four working values lie strictly
// between the thresholds, in frame order. Both passes go through here, so
// they see the same cells.
template <typename Visit>
void for_each_accepted(const Scan& s, Visit&& visit) {
  for (int32_t pair = 0; pair < s.row_pairs; ++pair) {
    const uint16_t* top = s.frame + (static_cast<std::size_t>(kFirstRow) + 2u * pair) * s.stride;
    const uint16_t* bottom = top + s.stride;
    for (int32_t c = 0; c < s.cells_per_pair; ++c) {
      const std::size_t x = 2u * static_cast<std::size_t>(c);
      const uint16_t samples[kCorners] = {top[x], top[x + 1], bottom[x], bottom[x + 1]};
      int64_t w[kCorners];
      bool inside = true;
      for (int k = 0; k < kCorners; ++k) {
        // Scaling first, offset second.
        w[k] = static_cast<int64_t>(samples[k] >> s.shift) - s.offset;
        inside = inside && w[k] > s.lower && w[k] < s.upper;
      }
      if (!inside) continue;
      visit(Cell{w[s.layout.red], (w[s.layout.green1] + w[s.layout.green2]) / 2,
                 w[s.layout.blue]});
    }
  }
}

// Ratio windows exclude both ends; the lower end never goes below zero.
struct Window {
  int64_t low, high;
  explicit Window(int32_t centre)
      : low(centre - kWindowHalfWidth > 0 ? centre - kWindowHalfWidth : 0),
        high(centre + kWindowHalfWidth) {}
  bool holds(int64_t v) const { return v > low && v < high; }
};

int64_t ratio(int64_t numerator, int64_t denominator) {
  assert(denominator > 0);
  return numerator * kRatioOne / denominator;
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
  scan.layout = kLayouts[phase];

  int32_t accepted = 0;
  int64_t red_sum = 0, green_sum = 0, blue_sum = 0;
  for_each_accepted(scan, [&](const Cell& cell) {
    ++accepted;
    red_sum += cell.red;
    green_sum += cell.green;
    blue_sum += cell.blue;
  });
  if (accepted == 0) return CNV_ERR_WB;

  // Accepted working values exceed a lower threshold of at least zero, so
  // every mean, green and blue below is at least 1. All samples share one
  // offset, so no working value exceeds another by more than 65535 and every
  // ratio stays below 65536 * 10000: the 32-bit ratios lose nothing.
  const int64_t mean_red = red_sum / accepted;
  const int64_t mean_green = green_sum / accepted;
  const int64_t mean_blue = blue_sum / accepted;
  const Window red_green(static_cast<int32_t>(ratio(mean_red, mean_green)));
  const Window blue_green(static_cast<int32_t>(ratio(mean_blue, mean_green)));
  const Window red_blue(static_cast<int32_t>(ratio(mean_red, mean_blue)));
  const int64_t half_green = mean_green / 2;

  int32_t retained = 0;
  int64_t red_ratio_sum = 0, blue_ratio_sum = 0;
  for_each_accepted(scan, [&](const Cell& cell) {
    const int64_t red_ratio = ratio(cell.red, cell.green);
    const int64_t blue_ratio = ratio(cell.blue, cell.green);
    if (red_green.holds(red_ratio) && blue_green.holds(blue_ratio) &&
        red_blue.holds(ratio(cell.red, cell.blue)) && cell.green > half_green) {
      ++retained;
      red_ratio_sum += red_ratio;
      blue_ratio_sum += blue_ratio;
    }
  });
  if (retained < kMinRetainedCells) return CNV_ERR_WB;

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
