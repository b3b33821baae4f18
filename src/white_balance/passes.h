// The white-balance passes of the SIMD forms, one algorithm for every set,
// over a lanes struct S: a width struct of src/simd (S::kLanesU32 cells a
// step: 4 in SSE2, 8 in AVX2, 16 in AVX-512) and the family's own
// operations, which its set's file adds:
//   none(v)           whether v has no bit set
//   truncate(d)       doubles rounded towards zero (each below 2^31 here)
//   kFloatLanes       whether the second pass may take the float lanes of
//                     float_pass.h, with their operations
// Each form's file includes this inside its target region, once, after
// <cstddef>, <cstdint>, white_balance/white_balance_cells.h and its set's
// simd header; it includes nothing itself. Its functions are internal to
// that file, so that the forms stay sets of functions of their own.
//
// Cells left over at the end of a row pair go through the plain per-cell
// code.
#pragma once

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
template <class S>
inline int32_t chunk_end(int32_t chunk, int32_t vector_cells, int32_t steps) {
  return vector_cells - chunk < steps * S::kLanesU32 ? vector_cells : chunk + steps * S::kLanesU32;
}

// ---- Loading cells ---------------------------------------------------------

// Red, green and blue of a step's cells from their two rows of 16-bit
// values, one cell per 32-bit lane; green is the floor of the greens' mean.
template <class S, int Phase>
inline void split_cells(typename S::V t, typename S::V u, typename S::V& r, typename S::V& g,
                        typename S::V& b) {
  using V = typename S::V;
  const V low = S::set1_u32(0xFFFF);
  const V corner[kCorners] = {S::and_(t, low), S::template shr_u32<16>(t), S::and_(u, low),
                              S::template shr_u32<16>(u)};
  constexpr Layout kLayout = kLayouts[Phase];
  r = corner[kLayout.red];
  g = S::template shr_u32<1>(S::add_u32(corner[kLayout.green1], corner[kLayout.green2]));
  b = corner[kLayout.blue];
}

// Samples as the first pass (and the AVX2 float lanes) read them: scaled,
// less the smallest accepted one, so that the accepted ones lie in
// 0 .. span.
// shr_u16_by's count, a 16-byte vector in every width.
using ShiftCount = simd::sse2::V128::V;

template <class S>
struct Rebase {
  ShiftCount shift;
  typename S::V first, span;  // in 16-bit lanes
};

template <class S>
inline Rebase<S> rebase_of(const Scan& s, const VectorBounds& vb) {
  return {simd::sse2::V128::from_u32(s.shift), S::set1_u16(static_cast<uint16_t>(vb.first)),
          S::set1_u16(static_cast<uint16_t>(vb.last - vb.first))};
}

// Loads a step's rebased samples into t (top row) and u (bottom row) and
// returns all ones in the 32-bit lane of each accepted cell.
template <class S, bool Wide>
inline typename S::V load_rebased(const uint16_t* top, const uint16_t* bottom, const Rebase<S>& rb,
                                  typename S::V& t, typename S::V& u) {
  t = S::load(top);
  u = S::load(bottom);
  if (Wide) {
    t = S::shr_u16_by(t, rb.shift);
    u = S::shr_u16_by(u, rb.shift);
  }
  t = S::sub_u16(t, rb.first);
  u = S::sub_u16(u, rb.first);
  const typename S::V reject = S::or_(S::sub_sat_u16(t, rb.span), S::sub_sat_u16(u, rb.span));
  return S::eq_u32(reject, S::zero());
}

// The double lanes read scaled samples, not rebased ones (see above).
template <class S>
struct Scaled {
  ShiftCount shift;
  typename S::V first, last;  // accepted range of scaled samples
};

template <class S>
struct Cells {
  typename S::V accepted;          // all ones in the lane of an accepted cell
  typename S::V red, green, blue;  // scaled samples; green = floor of the mean
};

template <class S, int Phase, bool Wide>
inline Cells<S> load_scaled(const uint16_t* top, const uint16_t* bottom, const Scaled<S>& b) {
  using V = typename S::V;
  V t = S::load(top), u = S::load(bottom);
  if (Wide) {
    t = S::shr_u16_by(t, b.shift);
    u = S::shr_u16_by(u, b.shift);
  }
  // Non-zero where a sample lies below first or above last.
  const V reject = S::or_(S::or_(S::sub_sat_u16(b.first, t), S::sub_sat_u16(t, b.last)),
                          S::or_(S::sub_sat_u16(b.first, u), S::sub_sat_u16(u, b.last)));
  Cells<S> c;
  c.accepted = S::eq_u32(reject, S::zero());
  split_cells<S, Phase>(t, u, c.red, c.green, c.blue);
  return c;
}

// ---- Sums ------------------------------------------------------------------

// Adds the non-negative 32-bit lanes of v to the 64-bit lanes of sum.
template <class S>
inline typename S::V add_wide(typename S::V sum, typename S::V v) {
  const typename S::V zero = S::zero();
  return S::add_u64(sum, S::add_u64(S::unpacklo_u32(v, zero), S::unpackhi_u32(v, zero)));
}

// A vector's 64-bit lanes as integers or as doubles.
template <class S>
inline void store_lanes(int64_t* p, typename S::V v) {
  S::store_aligned(p, v);
}
template <class S>
inline void store_lanes(double* p, typename S::D v) {
  S::store_aligned_f64(p, v);
}

// The sum of v's 64-bit lanes, integers held as Lane (the double lanes
// hold integers below 2^53).
template <class S, class Lane = int64_t, class V>
inline int64_t total(V v) {
  constexpr std::size_t kWide = sizeof v / sizeof(Lane);
  alignas(sizeof v) Lane lanes[kWide];
  store_lanes<S>(lanes, v);
  int64_t sum = 0;
  for (std::size_t i = 0; i < kWide; ++i) sum += static_cast<int64_t>(lanes[i]);
  return sum;
}

// ---- First pass ------------------------------------------------------------

template <class S, int Phase, bool Wide>
void first_pass_rows(const Scan& s, const VectorBounds& vb, FirstSums& sums) {
  using V = typename S::V;
  const Rebase<S> rb = rebase_of<S>(s, vb);
  const int32_t vector_cells = s.cells_per_pair / S::kLanesU32 * S::kLanesU32;
  V count = S::zero(), red = count, green = count, blue = count;
  for (int32_t pair = 0; pair < s.row_pairs; ++pair) {
    const uint16_t* top = s.top_row(pair);
    const uint16_t* bottom = top + s.stride;
    for (int32_t chunk = 0; chunk < vector_cells; chunk += kChunkSteps * S::kLanesU32) {
      const int32_t end = chunk_end<S>(chunk, vector_cells, kChunkSteps);
      V n = S::zero(), r = n, g = n, bl = n;
      for (int32_t c = chunk; c < end; c += S::kLanesU32) {
        const std::size_t x = column_of(c);
        V t, u, cr, cg, cb;
        const V accepted = load_rebased<S, Wide>(top + x, bottom + x, rb, t, u);
        split_cells<S, Phase>(t, u, cr, cg, cb);
        n = S::sub_u32(n, accepted);
        r = S::add_u32(r, S::and_(cr, accepted));
        g = S::add_u32(g, S::and_(cg, accepted));
        bl = S::add_u32(bl, S::and_(cb, accepted));
      }
      count = add_wide<S>(count, n);
      red = add_wide<S>(red, r);
      green = add_wide<S>(green, g);
      blue = add_wide<S>(blue, bl);
    }
    first_cells(s, pair, vector_cells, s.cells_per_pair, sums);
  }
  // The vector sums are of rebased samples; each working value is that plus
  // first - offset.
  const int64_t n = total<S>(count);
  const int64_t to_working = int64_t{vb.first} - s.offset;
  sums.accepted += n;
  sums.red += total<S>(red) + n * to_working;
  sums.green += total<S>(green) + n * to_working;
  sums.blue += total<S>(blue) + n * to_working;
}

template <class S, int Phase>
void first_pass_phase(const Scan& s, FirstSums& sums) {
  const VectorBounds vb = vector_bounds(s, nullptr);
  if (vb.none) return;
  if (s.shift == 0) return first_pass_rows<S, Phase, false>(s, vb, sums);
  return first_pass_rows<S, Phase, true>(s, vb, sums);
}

template <class S>
void first_pass(const Scan& s, FirstSums& sums) {
  switch (s.phase) {
    case 0: return first_pass_phase<S, 0>(s, sums);
    case 1: return first_pass_phase<S, 1>(s, sums);
    case 2: return first_pass_phase<S, 2>(s, sums);
    default: return first_pass_phase<S, 3>(s, sums);
  }
}

// ---- Second pass in double lanes -------------------------------------------

template <class S>
struct SecondBounds {
  typename S::D unbias;                         // 2^52 + offset
  typename S::D red_green_low, red_green_high;  // ratio bounds (see RatioBounds)
  typename S::D blue_green_low, blue_green_high;
  typename S::D red_blue_low, red_blue_high;
};

// fl(fl(10000 / b) * kReciprocalLift): a working value times it, floored,
// is that value's ratio to b (see above).
template <class S>
inline typename S::D lifted_reciprocal(typename S::D b) {
  return S::mul_f64(S::div_f64(S::set1_f64(double(kRatioOne)), b), S::set1_f64(kReciprocalLift));
}

// All ones where low <= v < high.
template <class S>
inline typename S::D inside(typename S::D v, const typename S::D& low, const typename S::D& high) {
  return S::and_f64(S::ge_f64(v, low), S::lt_f64(v, high));
}

// The second pass on half a step's cells in 64-bit lanes, their scaled
// samples as 2^52 + s: adds the retained ones' ratios to the double sums and
// their number to the count. Lanes of rejected cells get meaningless values,
// which keep masks off; their greens are kept at 1 or more so nothing
// divides by zero.
template <class S>
inline void second_cells_half(typename S::V red, typename S::V green, typename S::V blue,
                              typename S::V keep, const SecondBounds<S>& sb, typename S::D& red_sum,
                              typename S::D& blue_sum, typename S::V& count) {
  using D = typename S::D;
  const D r = S::sub_f64(S::as_f64(red), sb.unbias);
  const D g = S::max_f64(S::sub_f64(S::as_f64(green), sb.unbias), S::set1_f64(1.0));
  const D b = S::sub_f64(S::as_f64(blue), sb.unbias);
  const D per_green = lifted_reciprocal<S>(g);
  const D red_green = S::mul_f64(r, per_green);
  const D blue_green = S::mul_f64(b, per_green);
  const D red_scaled = S::mul_f64(r, S::set1_f64(double(kRatioOne)));
  D in = inside<S>(red_scaled, S::mul_f64(sb.red_blue_low, b), S::mul_f64(sb.red_blue_high, b));
  in = S::and_f64(in, S::and_f64(inside<S>(red_green, sb.red_green_low, sb.red_green_high),
                                 inside<S>(blue_green, sb.blue_green_low, sb.blue_green_high)));
  const D kept = S::and_f64(in, S::as_f64(keep));
  red_sum = S::add_f64(red_sum, S::and_f64(S::truncate(red_green), kept));
  blue_sum = S::add_f64(blue_sum, S::and_f64(S::truncate(blue_green), kept));
  count = S::sub_u64(count, S::as_int(kept));
}

template <class S, int Phase, bool Wide>
void second_pass_rows(const Scan& s, const Filters& f, const VectorBounds& vb, SecondSums& sums) {
  using V = typename S::V;
  using D = typename S::D;
  const Scaled<S> b{simd::sse2::V128::from_u32(s.shift),
                    S::set1_u16(static_cast<uint16_t>(vb.first)),
                    S::set1_u16(static_cast<uint16_t>(vb.last))};
  const RatioBounds rb = ratio_bounds(f);
  const SecondBounds<S> sb{S::set1_f64(kMagic + double(s.offset)), S::set1_f64(rb.red_green_low),
                           S::set1_f64(rb.red_green_high),         S::set1_f64(rb.blue_green_low),
                           S::set1_f64(rb.blue_green_high),        S::set1_f64(rb.red_blue_low),
                           S::set1_f64(rb.red_blue_high)};
  const V green_above = S::set1_u32(vb.green_above);
  const V magic = S::set1_u32(kMagicHigh);
  const int32_t vector_cells = s.cells_per_pair / S::kLanesU32 * S::kLanesU32;
  V count = S::zero();
  for (int32_t pair = 0; pair < s.row_pairs; ++pair) {
    const uint16_t* top = s.top_row(pair);
    const uint16_t* bottom = top + s.stride;
    for (int32_t chunk = 0; chunk < vector_cells; chunk += kChunkSteps * S::kLanesU32) {
      const int32_t end = chunk_end<S>(chunk, vector_cells, kChunkSteps);
      D red = S::zero_f64(), blue = red;
      for (int32_t c = chunk; c < end; c += S::kLanesU32) {
        const std::size_t x = column_of(c);
        const Cells<S> cells = load_scaled<S, Phase, Wide>(top + x, bottom + x, b);
        const V keep = S::and_(cells.accepted, S::gt_i32(cells.green, green_above));
        if (S::none(keep)) continue;
        // The low cells of each 128-bit half, then the high ones.
        second_cells_half<S>(S::unpacklo_u32(cells.red, magic), S::unpacklo_u32(cells.green, magic),
                             S::unpacklo_u32(cells.blue, magic), S::unpacklo_u32(keep, keep), sb,
                             red, blue, count);
        second_cells_half<S>(S::unpackhi_u32(cells.red, magic), S::unpackhi_u32(cells.green, magic),
                             S::unpackhi_u32(cells.blue, magic), S::unpackhi_u32(keep, keep), sb,
                             red, blue, count);
      }
      sums.red_ratio += total<S, double>(red);
      sums.blue_ratio += total<S, double>(blue);
    }
    second_cells(s, f, pair, vector_cells, s.cells_per_pair, sums);
  }
  sums.retained += total<S>(count);
}

// float_pass.h: the whole second pass in float lanes where they are exact,
// and then true.
template <class S, int Phase>
bool float_narrow_pass(const Scan& s, const Filters& f, const VectorBounds& vb, SecondSums& sums);

template <class S, int Phase>
void second_pass_phase(const Scan& s, const Filters& f, SecondSums& sums) {
  const VectorBounds vb = vector_bounds(s, &f);
  if (vb.none) return;
  if constexpr (S::kFloatLanes)
    if (float_narrow_pass<S, Phase>(s, f, vb, sums)) return;
  if (s.shift == 0) return second_pass_rows<S, Phase, false>(s, f, vb, sums);
  return second_pass_rows<S, Phase, true>(s, f, vb, sums);
}

template <class S>
void second_pass(const Scan& s, const Filters& f, SecondSums& sums) {
  switch (s.phase) {
    case 0: return second_pass_phase<S, 0>(s, f, sums);
    case 1: return second_pass_phase<S, 1>(s, f, sums);
    case 2: return second_pass_phase<S, 2>(s, f, sums);
    default: return second_pass_phase<S, 3>(s, f, sums);
  }
}

}  // namespace
}  // namespace nolcnv::wb
