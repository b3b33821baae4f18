// The cell walk of the white-balance estimate, shared by its plain form and
// its SIMD forms: the frame geometry, the acceptance test, the two passes'
// sums, and the plain per-cell code that the SIMD forms also use for the
// cells left over at the end of a row pair.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>

namespace nolcnv::wb {

constexpr int32_t kFirstRow = 30;  // rows above it are never read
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
    return frame + (static_cast<std::size_t>(kFirstRow) + 2u * static_cast<std::size_t>(pair)) *
                       stride;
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
    visit(Cell{w[s.layout.red], (w[s.layout.green1] + w[s.layout.green2]) / 2,
               w[s.layout.blue]});
  }
}

inline void first_cells(const Scan& s, int32_t pair, int32_t first, int32_t end,
                        FirstSums& sums) {
  for_each_accepted(s, pair, first, end, [&](const Cell& cell) {
    ++sums.accepted;
    sums.red += cell.red;
    sums.green += cell.green;
    sums.blue += cell.blue;
  });
}

inline void second_cells(const Scan& s, const Filters& f, int32_t pair, int32_t first,
                         int32_t end, SecondSums& sums) {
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

// ---- For the SIMD forms ---------------------------------------------------
// They test scaled samples s (before the offset) against an inclusive range:
// w = s - offset lies strictly between lower and upper exactly when s lies
// in [lower + offset + 1, upper + offset - 1], clipped to the 16-bit range.
// Every accepted working value is then at least 1, and the green of a cell
// is floor((s1 + s2) / 2) - offset, its two working values summing to a
// positive number.
//
// The second pass works in double lanes. A sample s becomes the double
// with high word kMagicHigh and low word s, 2^52 + s, and subtracting
// 2^52 + offset leaves the working value exactly.
//
// Each ratio floor(10000 * w / b) is w times a reciprocal of b that is
// raised a little, floored, and that is exact: an accepted working value w
// is an integer with 1 <= w <= 0xFFFF + 2^31 < 2^32 (samples are 16-bit,
// the offset 32-bit), exact in a double; let a = 10000 * w < 2^46 and
// q = floor(a / b) < 2^31 (see the entry point). With u = 2^-53, the
// computed y = w * fl(fl(10000 / b) * kReciprocalLift) carries three
// roundings of at most u each and the lift of 8u, so
// a / b * (1 + 5u) <= y < a / b * (1 + 16u). Hence y >= a / b >= q; and
// y < q + 1, because either a / b = q and q * 16u < 1, or
// a / b <= q + 1 - 1 / b and (q + 1) * 16u < 1 / b, which holds as
// (q + 1) * b <= a + b < 2^47. So floor(y) is q for every input: no
// operand nears 2^53 and no call needs the plain path. A window test
// low < q < high is then y >= low + 1 and y < high, with no truncation.
//
// The red/blue ratio is only tested, so it is tested without a division:
// q > low exactly when a >= (low + 1) * b, and q < high exactly when
// a < high * b. Those products are exact: all working values share one
// offset, so with M >= 1 the mean blue, the mean red is at most M + 65535,
// high at most 10000 * (1 + 65535 / M) + 2000, and an accepted blue b at
// most M + 65535; M < 2^32 then bounds high * b below 10^14 < 2^47.
constexpr double kReciprocalLift = 1.0 + 0x1p-50;
constexpr double kMagic = 0x1p52;
constexpr int32_t kMagicHigh = 0x43300000;  // high word of kMagic

struct VectorBounds {
  bool none;  // no sample can be accepted
  int32_t first, last;  // accepted scaled samples, within 0..0xFFFF
  int32_t green_above;  // second pass: a cell's scaled green must exceed it
};

inline int32_t clamp32(int64_t v, int64_t lo, int64_t hi) {
  return static_cast<int32_t>(v < lo ? lo : v > hi ? hi : v);
}

inline VectorBounds vector_bounds(const Scan& s, const Filters* f) {
  VectorBounds b{};
  const int64_t first = s.lower + s.offset + 1;
  const int64_t last = s.upper + s.offset - 1;
  b.none = first > kSampleMax || last < 0 || first > last;
  b.first = clamp32(first, 0, kSampleMax);
  b.last = clamp32(last, 0, kSampleMax);
  if (f) b.green_above = clamp32(f->half_green + s.offset, -1, kSampleMax);
  return b;
}

// Window ends as the second pass tests them: a ratio passes when it is at
// least *_low and below *_high. All are integers below 2^32, exact doubles.
struct RatioBounds {
  double red_green_low, red_green_high;
  double blue_green_low, blue_green_high;
  double red_blue_low, red_blue_high;
};

inline RatioBounds ratio_bounds(const Filters& f) {
  return {double(f.red_green.low + 1),  double(f.red_green.high),
          double(f.blue_green.low + 1), double(f.blue_green.high),
          double(f.red_blue.low + 1),   double(f.red_blue.high)};
}

// The fast forms add to the sums what first_cells / second_cells would.
void first_pass_sse2(const Scan& s, FirstSums& sums);
void second_pass_sse2(const Scan& s, const Filters& f, SecondSums& sums);
void first_pass_avx2(const Scan& s, FirstSums& sums);
void second_pass_avx2(const Scan& s, const Filters& f, SecondSums& sums);

}  // namespace nolcnv::wb
