// The white-balance passes of the SIMD forms, written once over a lane
// traits struct (4 cells per step in SSE2, 8 in AVX2). Included once by
// each form's file, which first defines NOLCNV_WB_TARGET as its target
// attribute (empty for SSE2): code inlining a form's intrinsics must be
// compiled for its instruction set, and no attribute can depend on a
// template argument. Everything here has internal linkage, so the two
// compilations stay two sets of functions.
//
// Cells left over at the end of a row pair go through the plain per-cell
// code.
#pragma once

#ifndef NOLCNV_WB_TARGET
#error "define NOLCNV_WB_TARGET before including white_balance/passes.h"
#endif

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "white_balance/white_balance_cells.h"

namespace nolcnv::wb {
namespace {

// ---- What the SIMD forms rest on -----------------------------------------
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
// q = floor(a / b) < 2^31 (see the estimate). With u = 2^-53, the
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

// Steps between widenings: a 32-bit lane gains at most 0xFFFF per step.
constexpr int32_t kChunkSteps = 1 << 15;

struct VectorBounds {
  bool none;            // no sample can be accepted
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
  return {double(f.red_green.low + 1), double(f.red_green.high),   double(f.blue_green.low + 1),
          double(f.blue_green.high),   double(f.red_blue.low + 1), double(f.red_blue.high)};
}

// Where a step's cells start in their rows.
inline std::size_t column_of(int32_t cell) { return 2u * static_cast<std::size_t>(cell); }

// The end of the chunk of cells starting at `chunk`: at most `steps` steps.
template <class L>
inline int32_t chunk_end(int32_t chunk, int32_t vector_cells, int32_t steps) {
  return vector_cells - chunk < steps * L::kCells ? vector_cells : chunk + steps * L::kCells;
}

// ---- Loading cells ---------------------------------------------------------

// Red, green and blue of a step's cells from their two rows of 16-bit
// values, one cell per 32-bit lane; green is the floor of the greens' mean.
template <class L, int Phase>
NOLCNV_WB_TARGET inline void split_cells(typename L::Int t, typename L::Int u, typename L::Int& r,
                                         typename L::Int& g, typename L::Int& b) {
  using Int = typename L::Int;
  const Int low = L::splat32(0xFFFF);
  const Int corner[kCorners] = {L::and_(t, low), L::template shr32<16>(t), L::and_(u, low),
                                L::template shr32<16>(u)};
  constexpr Layout kLayout = kLayouts[Phase];
  r = corner[kLayout.red];
  g = L::template shr32<1>(L::add32(corner[kLayout.green1], corner[kLayout.green2]));
  b = corner[kLayout.blue];
}

// Samples as the first pass (and the AVX2 float lanes) read them: scaled,
// less the smallest accepted one, so that the accepted ones lie in
// 0 .. span.
template <class L>
struct Rebase {
  __m128i shift;
  typename L::Int first, span;  // in 16-bit lanes
};

template <class L>
NOLCNV_WB_TARGET inline Rebase<L> rebase_of(const Scan& s, const VectorBounds& vb) {
  return {_mm_cvtsi32_si128(static_cast<int>(s.shift)), L::splat16(static_cast<int16_t>(vb.first)),
          L::splat16(static_cast<int16_t>(vb.last - vb.first))};
}

// Loads a step's rebased samples into t (top row) and u (bottom row) and
// returns all ones in the 32-bit lane of each accepted cell.
template <class L, bool Wide>
NOLCNV_WB_TARGET inline typename L::Int load_rebased(const uint16_t* top, const uint16_t* bottom,
                                                     const Rebase<L>& rb, typename L::Int& t,
                                                     typename L::Int& u) {
  t = L::load(top);
  u = L::load(bottom);
  if (Wide) {
    t = L::shr16(t, rb.shift);
    u = L::shr16(u, rb.shift);
  }
  t = L::sub16(t, rb.first);
  u = L::sub16(u, rb.first);
  const typename L::Int reject = L::or_(L::subs_u16(t, rb.span), L::subs_u16(u, rb.span));
  return L::eq32(reject, L::zero());
}

// The double lanes read scaled samples, not rebased ones (see above).
template <class L>
struct Scaled {
  __m128i shift;
  typename L::Int first, last;  // accepted range of scaled samples
};

template <class L>
struct Cells {
  typename L::Int accepted;          // all ones in the lane of an accepted cell
  typename L::Int red, green, blue;  // scaled samples; green = floor of the mean
};

template <class L, int Phase, bool Wide>
NOLCNV_WB_TARGET inline Cells<L> load_scaled(const uint16_t* top, const uint16_t* bottom,
                                             const Scaled<L>& b) {
  using Int = typename L::Int;
  Int t = L::load(top), u = L::load(bottom);
  if (Wide) {
    t = L::shr16(t, b.shift);
    u = L::shr16(u, b.shift);
  }
  // Non-zero where a sample lies below first or above last.
  const Int reject = L::or_(L::or_(L::subs_u16(b.first, t), L::subs_u16(t, b.last)),
                            L::or_(L::subs_u16(b.first, u), L::subs_u16(u, b.last)));
  Cells<L> c;
  c.accepted = L::eq32(reject, L::zero());
  split_cells<L, Phase>(t, u, c.red, c.green, c.blue);
  return c;
}

// ---- Sums ------------------------------------------------------------------

// Adds the non-negative 32-bit lanes of v to the 64-bit lanes of sum.
template <class L>
NOLCNV_WB_TARGET inline typename L::Int add_wide(typename L::Int sum, typename L::Int v) {
  const typename L::Int zero = L::zero();
  return L::add64(sum, L::add64(L::unpacklo32(v, zero), L::unpackhi32(v, zero)));
}

// The sum of v's 64-bit lanes, integers held as Lane (the double lanes
// hold integers below 2^53).
template <class L, class Lane = int64_t, class V>
NOLCNV_WB_TARGET inline int64_t total(V v) {
  constexpr std::size_t kWide = sizeof v / sizeof(Lane);
  alignas(sizeof v) Lane lanes[kWide];
  L::store(lanes, v);
  int64_t sum = 0;
  for (std::size_t i = 0; i < kWide; ++i) sum += static_cast<int64_t>(lanes[i]);
  return sum;
}

// ---- First pass ------------------------------------------------------------

template <class L, int Phase, bool Wide>
NOLCNV_WB_TARGET void first_pass_rows(const Scan& s, const VectorBounds& vb, FirstSums& sums) {
  using Int = typename L::Int;
  const Rebase<L> rb = rebase_of<L>(s, vb);
  const int32_t vector_cells = s.cells_per_pair / L::kCells * L::kCells;
  Int count = L::zero(), red = count, green = count, blue = count;
  for (int32_t pair = 0; pair < s.row_pairs; ++pair) {
    const uint16_t* top = s.top_row(pair);
    const uint16_t* bottom = top + s.stride;
    for (int32_t chunk = 0; chunk < vector_cells; chunk += kChunkSteps * L::kCells) {
      const int32_t end = chunk_end<L>(chunk, vector_cells, kChunkSteps);
      Int n = L::zero(), r = n, g = n, bl = n;
      for (int32_t c = chunk; c < end; c += L::kCells) {
        const std::size_t x = column_of(c);
        Int t, u, cr, cg, cb;
        const Int accepted = load_rebased<L, Wide>(top + x, bottom + x, rb, t, u);
        split_cells<L, Phase>(t, u, cr, cg, cb);
        n = L::sub32(n, accepted);
        r = L::add32(r, L::and_(cr, accepted));
        g = L::add32(g, L::and_(cg, accepted));
        bl = L::add32(bl, L::and_(cb, accepted));
      }
      count = add_wide<L>(count, n);
      red = add_wide<L>(red, r);
      green = add_wide<L>(green, g);
      blue = add_wide<L>(blue, bl);
    }
    first_cells(s, pair, vector_cells, s.cells_per_pair, sums);
  }
  // The vector sums are of rebased samples; each working value is that plus
  // first - offset.
  const int64_t n = total<L>(count);
  const int64_t to_working = int64_t{vb.first} - s.offset;
  sums.accepted += n;
  sums.red += total<L>(red) + n * to_working;
  sums.green += total<L>(green) + n * to_working;
  sums.blue += total<L>(blue) + n * to_working;
}

template <class L, int Phase>
NOLCNV_WB_TARGET void first_pass_phase(const Scan& s, FirstSums& sums) {
  const VectorBounds vb = vector_bounds(s, nullptr);
  if (vb.none) return;
  if (s.shift == 0) return first_pass_rows<L, Phase, false>(s, vb, sums);
  return first_pass_rows<L, Phase, true>(s, vb, sums);
}

template <class L>
NOLCNV_WB_TARGET void first_pass(const Scan& s, FirstSums& sums) {
  switch (s.phase) {
    case 0:
      return first_pass_phase<L, 0>(s, sums);
    case 1:
      return first_pass_phase<L, 1>(s, sums);
    case 2:
      return first_pass_phase<L, 2>(s, sums);
    default:
      return first_pass_phase<L, 3>(s, sums);
  }
}

// ---- Second pass in double lanes -------------------------------------------

template <class L>
struct SecondBounds {
  typename L::Dbl unbias;                         // 2^52 + offset
  typename L::Dbl red_green_low, red_green_high;  // ratio bounds (see RatioBounds)
  typename L::Dbl blue_green_low, blue_green_high;
  typename L::Dbl red_blue_low, red_blue_high;
};

// fl(fl(10000 / b) * kReciprocalLift): a working value times it, floored,
// is that value's ratio to b (see above).
template <class L>
NOLCNV_WB_TARGET inline typename L::Dbl lifted_reciprocal(typename L::Dbl b) {
  return L::mul(L::div(L::splat(double(kRatioOne)), b), L::splat(kReciprocalLift));
}

// All ones where low <= v < high.
template <class L>
NOLCNV_WB_TARGET inline typename L::Dbl inside(typename L::Dbl v, const typename L::Dbl& low,
                                               const typename L::Dbl& high) {
  return L::and_(L::at_least(v, low), L::below(v, high));
}

// The second pass on half a step's cells in 64-bit lanes, their scaled
// samples as 2^52 + s: adds the retained ones' ratios to the double sums and
// their number to the count. Lanes of rejected cells get meaningless values,
// which keep masks off; their greens are kept at 1 or more so nothing
// divides by zero.
template <class L>
NOLCNV_WB_TARGET inline void second_cells_half(typename L::Int red, typename L::Int green,
                                               typename L::Int blue, typename L::Int keep,
                                               const SecondBounds<L>& sb, typename L::Dbl& red_sum,
                                               typename L::Dbl& blue_sum, typename L::Int& count) {
  using Dbl = typename L::Dbl;
  const Dbl r = L::sub(L::as_doubles(red), sb.unbias);
  const Dbl g = L::max(L::sub(L::as_doubles(green), sb.unbias), L::splat(1.0));
  const Dbl b = L::sub(L::as_doubles(blue), sb.unbias);
  const Dbl per_green = lifted_reciprocal<L>(g);
  const Dbl red_green = L::mul(r, per_green);
  const Dbl blue_green = L::mul(b, per_green);
  const Dbl red_scaled = L::mul(r, L::splat(double(kRatioOne)));
  Dbl in = inside<L>(red_scaled, L::mul(sb.red_blue_low, b), L::mul(sb.red_blue_high, b));
  in = L::and_(in, L::and_(inside<L>(red_green, sb.red_green_low, sb.red_green_high),
                           inside<L>(blue_green, sb.blue_green_low, sb.blue_green_high)));
  const Dbl kept = L::and_(in, L::as_doubles(keep));
  red_sum = L::add(red_sum, L::and_(L::truncate(red_green), kept));
  blue_sum = L::add(blue_sum, L::and_(L::truncate(blue_green), kept));
  count = L::sub64(count, L::as_ints(kept));
}

template <class L, int Phase, bool Wide>
NOLCNV_WB_TARGET void second_pass_rows(const Scan& s, const Filters& f, const VectorBounds& vb,
                                       SecondSums& sums) {
  using Int = typename L::Int;
  using Dbl = typename L::Dbl;
  const Scaled<L> b{_mm_cvtsi32_si128(static_cast<int>(s.shift)),
                    L::splat16(static_cast<int16_t>(vb.first)),
                    L::splat16(static_cast<int16_t>(vb.last))};
  const RatioBounds rb = ratio_bounds(f);
  const SecondBounds<L> sb{L::splat(kMagic + double(s.offset)), L::splat(rb.red_green_low),
                           L::splat(rb.red_green_high),         L::splat(rb.blue_green_low),
                           L::splat(rb.blue_green_high),        L::splat(rb.red_blue_low),
                           L::splat(rb.red_blue_high)};
  const Int green_above = L::splat32(vb.green_above);
  const Int magic = L::splat32(kMagicHigh);
  const int32_t vector_cells = s.cells_per_pair / L::kCells * L::kCells;
  Int count = L::zero();
  for (int32_t pair = 0; pair < s.row_pairs; ++pair) {
    const uint16_t* top = s.top_row(pair);
    const uint16_t* bottom = top + s.stride;
    for (int32_t chunk = 0; chunk < vector_cells; chunk += kChunkSteps * L::kCells) {
      const int32_t end = chunk_end<L>(chunk, vector_cells, kChunkSteps);
      Dbl red = L::zero_doubles(), blue = red;
      for (int32_t c = chunk; c < end; c += L::kCells) {
        const std::size_t x = column_of(c);
        const Cells<L> cells = load_scaled<L, Phase, Wide>(top + x, bottom + x, b);
        const Int keep = L::and_(cells.accepted, L::gt32(cells.green, green_above));
        if (L::none(keep)) continue;
        // The low cells of each 128-bit half, then the high ones.
        second_cells_half<L>(L::unpacklo32(cells.red, magic), L::unpacklo32(cells.green, magic),
                             L::unpacklo32(cells.blue, magic), L::unpacklo32(keep, keep), sb, red,
                             blue, count);
        second_cells_half<L>(L::unpackhi32(cells.red, magic), L::unpackhi32(cells.green, magic),
                             L::unpackhi32(cells.blue, magic), L::unpackhi32(keep, keep), sb, red,
                             blue, count);
      }
      sums.red_ratio += total<L, double>(red);
      sums.blue_ratio += total<L, double>(blue);
    }
    second_cells(s, f, pair, vector_cells, s.cells_per_pair, sums);
  }
  sums.retained += total<L>(count);
}

// L::narrow_second_pass may take the whole pass in narrower lanes of its
// own, and then returns true.
template <class L, int Phase>
NOLCNV_WB_TARGET void second_pass_phase(const Scan& s, const Filters& f, SecondSums& sums) {
  const VectorBounds vb = vector_bounds(s, &f);
  if (vb.none) return;
  if (L::template narrow_second_pass<Phase>(s, f, vb, sums)) return;
  if (s.shift == 0) return second_pass_rows<L, Phase, false>(s, f, vb, sums);
  return second_pass_rows<L, Phase, true>(s, f, vb, sums);
}

template <class L>
NOLCNV_WB_TARGET void second_pass(const Scan& s, const Filters& f, SecondSums& sums) {
  switch (s.phase) {
    case 0:
      return second_pass_phase<L, 0>(s, f, sums);
    case 1:
      return second_pass_phase<L, 1>(s, f, sums);
    case 2:
      return second_pass_phase<L, 2>(s, f, sums);
    default:
      return second_pass_phase<L, 3>(s, f, sums);
  }
}

}  // namespace
}  // namespace nolcnv::wb
