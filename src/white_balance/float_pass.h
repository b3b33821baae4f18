// The second pass in float lanes, shared by the AVX2 and AVX-512 forms over
// their lane traits L (passes.h's, plus float_cells<Phase, Wide>: one step
// of L::kCells cells into 32-bit count and ratio sums). Included once by each
// of those files after passes.h, with NOLCNV_WB_TARGET defined.
//
// Where every accepted working value fits 16 bits and the red/green and
// blue/green windows end below kEstimateCap, eight cells go through one step
// in 32-bit lanes, with the ratios to green estimated in floats and made
// exact by one integer test, and the red/blue window tested by
// multiply-and-compare. Other calls take the double lanes of passes.h.
//
// Why it is exact. Accepted working values are integers 1 <= w <= 0xFFFF,
// exact in a float; let a = 10000 * w < 2^30 and q = floor(a / g). With
// u = 2^-24 and K = 10000 + 2^-8 = 10000 * (1 + l), 6u < l < 7u, the
// estimate d = fl(w * fl(K / g)) carries two roundings of at most u each, so
// a / g < a / g * (1 + l) * (1 - u)^2 <= d < a / g * (1 + 10u).
// - d < 2^20: floor(d) >= q, and q + 1 <= 2^20 so d < (q + 1) * (1 + 10u)
//   < q + 2: floor(d) is q or q + 1, and q + 1 is told by (q + 1) * g > a,
//   a product below a + g < 2^31.
// - d >= 2^20: q >= 2^20 - 1, as a / g > d / (1 + 10u) > 2^20 - 1, so the
//   cell lies outside the window. The truncation of d is at least 2^20, or
//   the indefinite 0x80000000 when d >= 2^31, and the test takes at most 1
//   off it (a wrap to 0x7FFFFFFF included): outside the window too.
// Only retained quotients are summed, and they are exact.
//
// The red/blue test is q' > low exactly when a >= (low + 1) * b and q' < high
// exactly when a < high * b; the fast form runs only where high * b < 2^31.
// A window test low < q < high is one unsigned comparison,
// q - low - 1 < high - low - 1, done signed with both sides less 2^31.
#pragma once

#ifndef NOLCNV_WB_TARGET
#error "define NOLCNV_WB_TARGET before including white_balance/float_pass.h"
#endif

#include <cstddef>
#include <cstdint>

#include "white_balance/passes.h"

namespace nolcnv::wb {
namespace {

constexpr int32_t kEstimateCap = 1 << 20;
constexpr float kLiftedOne = float(kRatioOne) + 0x1p-8f;
// Steps between widenings: a 32-bit lane gains less than 2^20 per step.
constexpr int32_t kFloatChunkSteps = 1 << 10;

template <class L>
struct FloatBounds {
  using Int = typename L::Int;
  Rebase<L> rebase;
  Int to_working;                       // first - offset: turns a rebased sample into w
  Int half_green;                       // a kept cell's green exceeds it
  Int red_green_from, red_green_width;  // window tests (see above)
  Int blue_green_from, blue_green_width;
  Int red_blue_low1, red_blue_high;  // red/blue low end plus one, high end
};

// low + 1 and high - low - 1, less 2^31 (as unsigned 32-bit words).
inline int32_t less_half_range(int64_t v) {
  return static_cast<int32_t>(static_cast<uint32_t>(v) ^ 0x80000000u);
}

// Whether the float lanes are exact for this call (see above), and their
// bounds.
template <class L>
NOLCNV_WB_TARGET inline bool float_bounds(const Scan& s, const Filters& f, const VectorBounds& vb,
                                          FloatBounds<L>& fb) {
  const int64_t most = int64_t{vb.last} - s.offset;  // largest accepted working value
  const int64_t least = int64_t{vb.first} - s.offset;
  if (most > kSampleMax || least < 1) return false;
  if (f.red_green.high > kEstimateCap - 1 || f.blue_green.high > kEstimateCap - 1) return false;
  if (f.red_blue.high * most > INT32_MAX) return false;
  fb.rebase = rebase_of<L>(s, vb);
  fb.to_working = L::splat16(static_cast<int16_t>(least));
  fb.half_green = L::splat32(clamp32(f.half_green, -1, kSampleMax));
  fb.red_green_from = L::splat32(less_half_range(f.red_green.low + 1));
  fb.red_green_width = L::splat32(less_half_range(f.red_green.high - f.red_green.low - 1));
  fb.blue_green_from = L::splat32(less_half_range(f.blue_green.low + 1));
  fb.blue_green_width = L::splat32(less_half_range(f.blue_green.high - f.blue_green.low - 1));
  fb.red_blue_low1 = L::splat32(static_cast<int32_t>(f.red_blue.low + 1));
  fb.red_blue_high = L::splat32(static_cast<int32_t>(f.red_blue.high));
  return true;
}

template <class L, int Phase, bool Wide>
NOLCNV_WB_TARGET void float_second_pass(const Scan& s, const Filters& f, const FloatBounds<L>& fb,
                                        SecondSums& sums) {
  using Int = typename L::Int;
  constexpr int32_t kLanes = L::kCells;
  const int32_t vector_cells = s.cells_per_pair / kLanes * kLanes;
  Int count = L::zero(), red = count, blue = count;
  for (int32_t pair = 0; pair < s.row_pairs; ++pair) {
    const uint16_t* top = s.top_row(pair);
    const uint16_t* bottom = top + s.stride;
    for (int32_t chunk = 0; chunk < vector_cells; chunk += kFloatChunkSteps * kLanes) {
      const int32_t end = chunk_end<L>(chunk, vector_cells, kFloatChunkSteps);
      Int n = L::zero(), r = n, bl = n;
      for (int32_t c = chunk; c < end; c += kLanes) {
        const std::size_t x = column_of(c);
        L::template float_cells<Phase, Wide>(top + x, bottom + x, fb, n, r, bl);
      }
      count = add_wide<L>(count, n);
      red = add_wide<L>(red, r);
      blue = add_wide<L>(blue, bl);
    }
    second_cells(s, f, pair, vector_cells, s.cells_per_pair, sums);
  }
  sums.retained += total<L>(count);
  sums.red_ratio += total<L>(red);
  sums.blue_ratio += total<L>(blue);
}

// What L::narrow_second_pass does: the whole pass in float lanes where they
// are exact, and then true.
template <class L, int Phase>
NOLCNV_WB_TARGET bool float_narrow_pass(const Scan& s, const Filters& f, const VectorBounds& vb,
                                        SecondSums& sums) {
  FloatBounds<L> fb;
  if (!float_bounds<L>(s, f, vb, fb)) return false;
  if (s.shift == 0)
    float_second_pass<L, Phase, false>(s, f, fb, sums);
  else
    float_second_pass<L, Phase, true>(s, f, fb, sums);
  return true;
}

}  // namespace
}  // namespace nolcnv::wb
