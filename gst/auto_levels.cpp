/*
 * Counts a frame's samples into a histogram, reads two percentiles from it and blends them into
 * running black and white points. The histogram vector belongs to the caller, so its storage is
 * reused between frames. The running points stay unrounded between calls; only the returned values
 * are rounded and forced apart.
 */
#include "auto_levels.h"

#include <algorithm>
#include <cmath>

namespace nolcnv_gst {

namespace {

// Needs a count of at least 1, as count - 1 would wrap at zero; frame_percentiles returns early
// for an empty frame.
std::size_t rank_of(std::size_t count, double percent) {
  const double p = std::clamp(percent, 0.0, 100.0) / 100.0;
  return static_cast<std::size_t>(std::floor(static_cast<double>(count - 1) * p));
}

int level_at(const std::vector<uint32_t>& histogram, std::size_t rank) {
  std::size_t seen = 0;
  for (std::size_t v = 0; v < histogram.size(); ++v) {
    seen += histogram[v];
    // Strictly greater because ranks start at 0: with counts {2, 0, 3}, rank 1 gives level 0 and
    // rank 2 gives level 2.
    if (seen > rank) return static_cast<int>(v);
  }
  return static_cast<int>(histogram.size()) - 1;
}

}  // namespace

Percentiles frame_percentiles(const SampleRows& samples, int bits, double low_percent,
                              double high_percent, std::vector<uint32_t>& histogram) {
  const std::size_t levels = std::size_t{1} << bits;
  histogram.assign(levels, 0);
  const std::size_t width = static_cast<std::size_t>(std::max(samples.width, 0));
  const std::size_t count = width * static_cast<std::size_t>(std::max(samples.height, 0));
  if (count == 0) return {0, static_cast<int>(levels) - 1};
  const unsigned top = static_cast<unsigned>(levels - 1);
  const unsigned mask = samples.mask;
  for (int y = 0; y < samples.height; ++y) {
    const uint8_t* row = samples.data + static_cast<std::size_t>(y) * samples.stride;
    if (samples.sample_bytes == 1) {
      for (std::size_t x = 0; x < width; ++x) ++histogram[std::min(row[x] & mask, top)];
    } else {
      for (std::size_t x = 0; x < width; ++x) {
        const unsigned word = row[2 * x] | static_cast<unsigned>(row[2 * x + 1]) << 8;
        ++histogram[std::min(word & mask, top)];
      }
    }
  }
  return {level_at(histogram, rank_of(count, low_percent)),
          level_at(histogram, rank_of(count, high_percent))};
}

void AutoLevels::update(const SampleRows& samples, int bits, double low_percent,
                        double high_percent, double weight, int& black, int& white) {
  const Percentiles p = frame_percentiles(samples, bits, low_percent, high_percent, histogram_);
  const double w = std::clamp(weight, 0.0, 1.0);
  // The first frame after a reset is taken whole, whatever the weight, so no earlier scene bleeds
  // in.
  if (!started_) {
    black_ = p.low;
    white_ = p.high;
    started_ = true;
  } else {
    black_ += w * (p.low - black_);
    white_ += w * (p.high - white_);
  }
  const int top = (1 << bits) - 1;
  black = static_cast<int>(std::lround(black_));
  white = static_cast<int>(std::lround(white_));
  // A flat scene has one level; the curve needs white above black.
  if (white <= black) {
    // No level lies above top, so black steps down instead: at 12 bits, 4095 and 4095 become 4094
    // and 4095.
    if (black >= top) {
      black = top - 1;
      white = top;
    } else {
      white = black + 1;
    }
  }
}

}  // namespace nolcnv_gst
