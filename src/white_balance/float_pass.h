// The second pass in float lanes, the AVX2 and AVX-512 forms' one algorithm
// over their lanes struct S (passes.h's, with kFloatLanes set) and its
// predicates: Keep, a set of lanes, and
//   keep_of(v)              the lanes of v that are all ones
//   gt(a, b)                the lanes where a > b (signed 32-bit)
//   both(k, l), first_not(k, l)   k and l; l and not k
//   less_one_where(v, k)    v less 1 in the lanes of k
//   add_where(v, k, w)      v + w in the lanes of k
//   count_where(v, k)       v + 1 in the lanes of k
// (all-ones lanes in AVX2, masks in AVX-512). Included once by each of
// those files inside its target region, after passes.h.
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

namespace nolcnv::wb {
namespace {

constexpr int32_t kEstimateCap = 1 << 20;
constexpr float kLiftedOne = float(kRatioOne) + 0x1p-8f;
// Steps between widenings: a 32-bit lane gains less than 2^20 per step.
constexpr int32_t kFloatChunkSteps = 1 << 10;

template <class S>
struct FloatBounds {
  using V = typename S::V;
  Rebase<S> rebase;
  V to_working;                       // first - offset: turns a rebased sample into w
  V half_green;                       // a kept cell's green exceeds it
  V red_green_from, red_green_width;  // window tests (see above)
  V blue_green_from, blue_green_width;
  V red_blue_low1, red_blue_high;  // red/blue low end plus one, high end
};

// low + 1 and high - low - 1, less 2^31 (as unsigned 32-bit words).
inline int32_t less_half_range(int64_t v) {
  return static_cast<int32_t>(static_cast<uint32_t>(v) ^ 0x80000000u);
}

// Whether the float lanes are exact for this call (see above), and their
// bounds.
template <class S>
inline bool float_bounds(const Scan& s, const Filters& f, const VectorBounds& vb,
                         FloatBounds<S>& fb) {
  const int64_t most = int64_t{vb.last} - s.offset;  // largest accepted working value
  const int64_t least = int64_t{vb.first} - s.offset;
  if (most > kSampleMax || least < 1) return false;
  if (f.red_green.high > kEstimateCap - 1 || f.blue_green.high > kEstimateCap - 1) return false;
  if (f.red_blue.high * most > INT32_MAX) return false;
  fb.rebase = rebase_of<S>(s, vb);
  fb.to_working = S::set1_u16(static_cast<uint16_t>(least));
  fb.half_green = S::set1_u32(clamp32(f.half_green, -1, kSampleMax));
  fb.red_green_from = S::set1_u32(less_half_range(f.red_green.low + 1));
  fb.red_green_width = S::set1_u32(less_half_range(f.red_green.high - f.red_green.low - 1));
  fb.blue_green_from = S::set1_u32(less_half_range(f.blue_green.low + 1));
  fb.blue_green_width = S::set1_u32(less_half_range(f.blue_green.high - f.blue_green.low - 1));
  fb.red_blue_low1 = S::set1_u32(static_cast<uint32_t>(f.red_blue.low + 1));
  fb.red_blue_high = S::set1_u32(static_cast<uint32_t>(f.red_blue.high));
  return true;
}

// passes.h's operations as every set with float lanes spells them, over
// its width struct W; the set's file adds the predicates.
template <class W>
struct FloatLanes : W {
  static constexpr bool kFloatLanes = true;
  static bool none(typename W::V v) { return W::test_zero(v, v); }
  static typename W::D truncate(typename W::D v) { return W::trunc_f64(v); }
};

// floor(10000 * w / g) where the comment above says so; a = 10000 * w.
template <class S>
inline typename S::V exact_ratio(typename S::V w, typename S::F per_green, typename S::V a,
                                 typename S::V g) {
  const typename S::V q = S::trunc_f32_to_i32(S::mul_f32(S::i32_to_f32(w), per_green));
  return S::less_one_where(q, S::gt(S::mullo_u32(q, g), a));
}

// The lanes where q lies inside the window.
template <class S>
inline typename S::Keep in_window(typename S::V q, typename S::V from, typename S::V width) {
  return S::gt(width, S::sub_u32(q, from));
}

// One step of cells: adds the retained ones to count and to the 32-bit ratio
// sums. Lanes of rejected cells compute meaningless values, which the
// predicates drop; their greens are kept at 1 or more, so that no lane
// divides by zero or converts a non-finite quotient (which would raise the
// caller's floating-point exceptions).
template <class S, int Phase, bool Wide>
inline void float_cells(const uint16_t* top, const uint16_t* bottom, const FloatBounds<S>& fb,
                        typename S::V& count, typename S::V& red_sum, typename S::V& blue_sum) {
  using V = typename S::V;
  using Keep = typename S::Keep;
  V t, u, r, g, b;
  const V accepted = load_rebased<S, Wide>(top, bottom, fb.rebase, t, u);
  // Working values of accepted samples, 1 .. 0xFFFF.
  split_cells<S, Phase>(S::add_u16(t, fb.to_working), S::add_u16(u, fb.to_working), r, g, b);
  const Keep keep = S::both(S::keep_of(accepted), S::gt(g, fb.half_green));

  const V one = S::set1_u32(static_cast<uint32_t>(kRatioOne));
  const V red_scaled = S::mullo_u32(r, one);
  const V blue_scaled = S::mullo_u32(b, one);
  const V divisor = S::max_i32(g, S::set1_u32(1));
  const typename S::F per_green = S::div_f32(S::set1_f32(kLiftedOne), S::i32_to_f32(divisor));
  const V red_green = exact_ratio<S>(r, per_green, red_scaled, divisor);
  const V blue_green = exact_ratio<S>(b, per_green, blue_scaled, divisor);
  Keep in = S::both(in_window<S>(red_green, fb.red_green_from, fb.red_green_width),
                    in_window<S>(blue_green, fb.blue_green_from, fb.blue_green_width));
  in = S::both(in, S::first_not(S::gt(S::mullo_u32(fb.red_blue_low1, b), red_scaled),
                                S::gt(S::mullo_u32(fb.red_blue_high, b), red_scaled)));
  const Keep kept = S::both(in, keep);
  count = S::count_where(count, kept);
  red_sum = S::add_where(red_sum, kept, red_green);
  blue_sum = S::add_where(blue_sum, kept, blue_green);
}

template <class S, int Phase, bool Wide>
void float_second_pass(const Scan& s, const Filters& f, const FloatBounds<S>& fb,
                       SecondSums& sums) {
  using V = typename S::V;
  constexpr int32_t kLanes = S::kLanesU32;
  const int32_t vector_cells = s.cells_per_pair / kLanes * kLanes;
  V count = S::zero(), red = count, blue = count;
  for (int32_t pair = 0; pair < s.row_pairs; ++pair) {
    const uint16_t* top = s.top_row(pair);
    const uint16_t* bottom = top + s.stride;
    for (int32_t chunk = 0; chunk < vector_cells; chunk += kFloatChunkSteps * kLanes) {
      const int32_t end = chunk_end<S>(chunk, vector_cells, kFloatChunkSteps);
      V n = S::zero(), r = n, bl = n;
      for (int32_t c = chunk; c < end; c += kLanes) {
        const std::size_t x = column_of(c);
        float_cells<S, Phase, Wide>(top + x, bottom + x, fb, n, r, bl);
      }
      count = add_wide<S>(count, n);
      red = add_wide<S>(red, r);
      blue = add_wide<S>(blue, bl);
    }
    second_cells(s, f, pair, vector_cells, s.cells_per_pair, sums);
  }
  sums.retained += total<S>(count);
  sums.red_ratio += total<S>(red);
  sums.blue_ratio += total<S>(blue);
}

// The whole pass in float lanes where they are exact, and then true.
template <class S, int Phase>
bool float_narrow_pass(const Scan& s, const Filters& f, const VectorBounds& vb, SecondSums& sums) {
  FloatBounds<S> fb;
  if (!float_bounds<S>(s, f, vb, fb)) return false;
  if (s.shift == 0)
    float_second_pass<S, Phase, false>(s, f, fb, sums);
  else
    float_second_pass<S, Phase, true>(s, f, fb, sums);
  return true;
}

}  // namespace
}  // namespace nolcnv::wb
