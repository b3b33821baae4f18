// The cell walk of the white-balance estimate, shared by its plain form and
// its SIMD forms: the frame geometry, the acceptance test, the two passes'
// sums, and the plain per-cell code that the SIMD forms also use for the
// cells left over at the end of a row pair.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>

namespace nolcnv::wb {

constexpr int32_t kFirstRow = 30;     // rows above it are never read
constexpr int64_t kRatioOne = 10000;  // fixed-point ratios: 10000 = 1.0
constexpr int64_t kWindowHalfWidth = 2000;
constexpr int32_t kMaxPhase = 3;
constexpr int32_t kSampleMax = 0xFFFF;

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
  int32_t phase;
  Layout layout;

  const uint16_t* top_row(int32_t pair) const {
    return frame +
           (static_cast<std::size_t>(kFirstRow) + 2u * static_cast<std::size_t>(pair)) * stride;
  }
};

// Ratio windows exclude both ends; the lower end never goes below zero.
struct Window {
  int64_t low, high;
  explicit Window(int32_t centre)
      : low(centre - kWindowHalfWidth > 0 ? centre - kWindowHalfWidth : 0),
        high(centre + kWindowHalfWidth) {}
  bool holds(int64_t v) const { return v > low && v < high; }
};

inline int64_t ratio(int64_t numerator, int64_t denominator) {
  assert(denominator > 0);
  return numerator * kRatioOne / denominator;
}

struct FirstSums {
  int64_t accepted = 0;
  int64_t red = 0, green = 0, blue = 0;
};

// What the second pass filters against, from the first pass's means.
struct Filters {
  Window red_green, blue_green, red_blue;
  int64_t half_green;
};

struct SecondSums {
  int64_t retained = 0;
  int64_t red_ratio = 0, blue_ratio = 0;
};

// Calls visit(cell) for every cell of row pair `pair`, columns [first,
// end), whose four working values lie strictly between the thresholds, in
// frame order. Both passes go through here, so they see the same cells.
template <typename Visit>
void for_each_accepted(const Scan& s, int32_t pair, int32_t first, int32_t end, Visit&& visit) {
  const uint16_t* top = s.top_row(pair);
  const uint16_t* bottom = top + s.stride;
  for (int32_t c = first; c < end; ++c) {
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
    visit(Cell{w[s.layout.red], (w[s.layout.green1] + w[s.layout.green2]) / 2, w[s.layout.blue]});
  }
}

inline void first_cells(const Scan& s, int32_t pair, int32_t first, int32_t end, FirstSums& sums) {
  for_each_accepted(s, pair, first, end, [&](const Cell& cell) {
    ++sums.accepted;
    sums.red += cell.red;
    sums.green += cell.green;
    sums.blue += cell.blue;
  });
}

inline void second_cells(const Scan& s, const Filters& f, int32_t pair, int32_t first, int32_t end,
                         SecondSums& sums) {
  for_each_accepted(s, pair, first, end, [&](const Cell& cell) {
    const int64_t red_ratio = ratio(cell.red, cell.green);
    const int64_t blue_ratio = ratio(cell.blue, cell.green);
    if (f.red_green.holds(red_ratio) && f.blue_green.holds(blue_ratio) &&
        f.red_blue.holds(ratio(cell.red, cell.blue)) && cell.green > f.half_green) {
      ++sums.retained;
      sums.red_ratio += red_ratio;
      sums.blue_ratio += blue_ratio;
    }
  });
}

}  // namespace nolcnv::wb
