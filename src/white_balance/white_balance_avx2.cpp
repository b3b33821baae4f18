// White-balance passes, AVX2 form: eight cells per step. Acceptance is
// tested on 16-bit samples; first-pass sums are kept per 32-bit lane and
// widened to 64 bits before they could overflow; the second pass works in
// double lanes with one division per cell (white_balance_cells.h says why
// its results are the integer ones). Cells left over at the end of a row
// pair go through the plain per-cell code.
#include <immintrin.h>

#include "white_balance/white_balance_cells.h"

namespace nolcnv::wb {
namespace {

constexpr int32_t kLanes = 8;
// Steps between widenings: a 32-bit lane gains at most 0xFFFF per step.
constexpr int32_t kChunkSteps = 1 << 15;

struct Cells {
  __m256i accepted;  // all ones in the lane of an accepted cell
  __m256i red, green, blue;  // scaled samples; green = floor of the mean
};

struct Bounds {
  __m128i shift;
  __m256i first, last;  // accepted range of scaled samples
};

__attribute__((target("avx2"))) inline Bounds bounds_of(const Scan& s, const VectorBounds& b) {
  return {_mm_cvtsi32_si128(static_cast<int>(s.shift)),
          _mm256_set1_epi16(static_cast<int16_t>(b.first)),
          _mm256_set1_epi16(static_cast<int16_t>(b.last))};
}

template <int Phase>
__attribute__((target("avx2"))) inline Cells load_cells(const uint16_t* top,
                                                        const uint16_t* bottom,
                                                        const Bounds& b) {
  const __m256i t = _mm256_srl_epi16(
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top)), b.shift);
  const __m256i u = _mm256_srl_epi16(
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bottom)), b.shift);
  // Non-zero where a sample lies below first or above last.
  const __m256i reject = _mm256_or_si256(
      _mm256_or_si256(_mm256_subs_epu16(b.first, t), _mm256_subs_epu16(t, b.last)),
      _mm256_or_si256(_mm256_subs_epu16(b.first, u), _mm256_subs_epu16(u, b.last)));
  const __m256i low = _mm256_set1_epi32(0xFFFF);
  const __m256i corner[kCorners] = {_mm256_and_si256(t, low), _mm256_srli_epi32(t, 16),
                                    _mm256_and_si256(u, low), _mm256_srli_epi32(u, 16)};
  constexpr Layout kLayout = kLayouts[Phase];
  Cells c;
  c.accepted = _mm256_cmpeq_epi32(reject, _mm256_setzero_si256());
  c.red = corner[kLayout.red];
  c.green = _mm256_srli_epi32(
      _mm256_add_epi32(corner[kLayout.green1], corner[kLayout.green2]), 1);
  c.blue = corner[kLayout.blue];
  return c;
}

// Adds the eight non-negative 32-bit lanes of v to the four 64-bit lanes of
// sum.
__attribute__((target("avx2"))) inline __m256i add_wide(__m256i sum, __m256i v) {
  const __m256i zero = _mm256_setzero_si256();
  return _mm256_add_epi64(sum, _mm256_add_epi64(_mm256_unpacklo_epi32(v, zero),
                                                 _mm256_unpackhi_epi32(v, zero)));
}

__attribute__((target("avx2"))) inline int64_t total(__m256i v) {
  alignas(32) int64_t lanes[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), v);
  return lanes[0] + lanes[1] + lanes[2] + lanes[3];
}

// Samples as the fast loops read them: scaled, less the smallest accepted
// one, so that the accepted ones lie in 0 .. span.
struct Rebase {
  __m128i shift;
  __m256i first, span;  // in 16-bit lanes
};

__attribute__((target("avx2"))) inline Rebase rebase_of(const Scan& s, const VectorBounds& vb) {
  return {_mm_cvtsi32_si128(static_cast<int>(s.shift)),
          _mm256_set1_epi16(static_cast<int16_t>(vb.first)),
          _mm256_set1_epi16(static_cast<int16_t>(vb.last - vb.first))};
}

// Loads eight cells' rebased samples into t (top row) and u (bottom row) and
// returns all ones in the 32-bit lane of each accepted cell.
template <bool Wide>
__attribute__((target("avx2"))) inline __m256i load_rebased(const uint16_t* top,
                                                            const uint16_t* bottom,
                                                            const Rebase& rb, __m256i& t,
                                                            __m256i& u) {
  t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top));
  u = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bottom));
  if (Wide) {
    t = _mm256_srl_epi16(t, rb.shift);
    u = _mm256_srl_epi16(u, rb.shift);
  }
  t = _mm256_sub_epi16(t, rb.first);
  u = _mm256_sub_epi16(u, rb.first);
  const __m256i reject =
      _mm256_or_si256(_mm256_subs_epu16(t, rb.span), _mm256_subs_epu16(u, rb.span));
  return _mm256_cmpeq_epi32(reject, _mm256_setzero_si256());
}

// Red, green and blue of eight cells from their two rows of 16-bit values;
// green is the floor of the greens' mean.
template <int Phase>
__attribute__((target("avx2"))) inline void split_cells(__m256i t, __m256i u, __m256i& r,
                                                        __m256i& g, __m256i& b) {
  const __m256i low = _mm256_set1_epi32(0xFFFF);
  const __m256i corner[kCorners] = {_mm256_and_si256(t, low), _mm256_srli_epi32(t, 16),
                                    _mm256_and_si256(u, low), _mm256_srli_epi32(u, 16)};
  constexpr Layout kLayout = kLayouts[Phase];
  r = corner[kLayout.red];
  g = _mm256_srli_epi32(_mm256_add_epi32(corner[kLayout.green1], corner[kLayout.green2]), 1);
  b = corner[kLayout.blue];
}

template <int Phase, bool Wide>
__attribute__((target("avx2"))) void first_pass_phase(const Scan& s, const VectorBounds& vb,
                                                      FirstSums& sums) {
  const Rebase rb = rebase_of(s, vb);
  const int32_t vector_cells = s.cells_per_pair / kLanes * kLanes;
  __m256i count = _mm256_setzero_si256(), red = count, green = count, blue = count;
  for (int32_t pair = 0; pair < s.row_pairs; ++pair) {
    const uint16_t* top = s.top_row(pair);
    const uint16_t* bottom = top + s.stride;
    for (int32_t chunk = 0; chunk < vector_cells; chunk += kChunkSteps * kLanes) {
      const int32_t end =
          vector_cells - chunk < kChunkSteps * kLanes ? vector_cells : chunk + kChunkSteps * kLanes;
      __m256i n = _mm256_setzero_si256(), r = n, g = n, bl = n;
      for (int32_t c = chunk; c < end; c += kLanes) {
        const std::size_t x = 2u * static_cast<std::size_t>(c);
        __m256i t, u, cr, cg, cb;
        const __m256i accepted = load_rebased<Wide>(top + x, bottom + x, rb, t, u);
        split_cells<Phase>(t, u, cr, cg, cb);
        n = _mm256_sub_epi32(n, accepted);
        r = _mm256_add_epi32(r, _mm256_and_si256(cr, accepted));
        g = _mm256_add_epi32(g, _mm256_and_si256(cg, accepted));
        bl = _mm256_add_epi32(bl, _mm256_and_si256(cb, accepted));
      }
      count = add_wide(count, n);
      red = add_wide(red, r);
      green = add_wide(green, g);
      blue = add_wide(blue, bl);
    }
    first_cells(s, pair, vector_cells, s.cells_per_pair, sums);
  }
  // The vector sums are of rebased samples; each working value is that plus
  // first - offset.
  const int64_t n = total(count);
  const int64_t to_working = int64_t{vb.first} - s.offset;
  sums.accepted += n;
  sums.red += total(red) + n * to_working;
  sums.green += total(green) + n * to_working;
  sums.blue += total(blue) + n * to_working;
}

template <int Phase>
__attribute__((target("avx2"))) void first_pass_phase(const Scan& s, FirstSums& sums) {
  const VectorBounds vb = vector_bounds(s, nullptr);
  if (vb.none) return;
  if (s.shift == 0) return first_pass_phase<Phase, false>(s, vb, sums);
  return first_pass_phase<Phase, true>(s, vb, sums);
}

// fl(fl(10000 / b) * kReciprocalLift): a working value times it, floored,
// is that value's ratio to b (white_balance_cells.h says why).
__attribute__((target("avx2"))) inline __m256d lifted_reciprocal(__m256d b) {
  return _mm256_mul_pd(_mm256_div_pd(_mm256_set1_pd(double(kRatioOne)), b),
                       _mm256_set1_pd(kReciprocalLift));
}

// All ones where low <= v < high.
__attribute__((target("avx2"))) inline __m256d inside(__m256d v, const __m256d& low,
                                                      const __m256d& high) {
  return _mm256_and_pd(_mm256_cmp_pd(v, low, _CMP_GE_OQ), _mm256_cmp_pd(v, high, _CMP_LT_OQ));
}

struct SecondBounds {
  __m256d unbias;  // 2^52 + offset
  __m256d red_green_low, red_green_high;  // ratio bounds (see RatioBounds)
  __m256d blue_green_low, blue_green_high;
  __m256d red_blue_low, red_blue_high;
};

// The second pass on four cells in 64-bit lanes, their scaled samples as
// 2^52 + s: adds the retained ones' ratios to the double sums and their
// number to the count. Lanes of rejected cells get meaningless values, which
// keep masks off; their greens are kept at 1 or more so nothing divides by
// zero.
__attribute__((target("avx2"))) inline void second_cells4(__m256i red, __m256i green,
                                                          __m256i blue, __m256i keep,
                                                          const SecondBounds& sb, __m256d& red_sum,
                                                          __m256d& blue_sum, __m256i& count) {
  const __m256d r = _mm256_sub_pd(_mm256_castsi256_pd(red), sb.unbias);
  const __m256d g = _mm256_max_pd(_mm256_sub_pd(_mm256_castsi256_pd(green), sb.unbias),
                                  _mm256_set1_pd(1.0));
  const __m256d b = _mm256_sub_pd(_mm256_castsi256_pd(blue), sb.unbias);
  const __m256d per_green = lifted_reciprocal(g);
  const __m256d red_green = _mm256_mul_pd(r, per_green);
  const __m256d blue_green = _mm256_mul_pd(b, per_green);
  const __m256d red_scaled = _mm256_mul_pd(r, _mm256_set1_pd(double(kRatioOne)));
  __m256d in = inside(red_scaled, _mm256_mul_pd(sb.red_blue_low, b), _mm256_mul_pd(sb.red_blue_high, b));
  in = _mm256_and_pd(in, _mm256_and_pd(inside(red_green, sb.red_green_low, sb.red_green_high),
                                       inside(blue_green, sb.blue_green_low, sb.blue_green_high)));
  const __m256d kept = _mm256_and_pd(in, _mm256_castsi256_pd(keep));
  constexpr int kTruncate = _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC;
  red_sum = _mm256_add_pd(red_sum, _mm256_and_pd(_mm256_round_pd(red_green, kTruncate), kept));
  blue_sum = _mm256_add_pd(blue_sum, _mm256_and_pd(_mm256_round_pd(blue_green, kTruncate), kept));
  count = _mm256_sub_epi64(count, _mm256_castpd_si256(kept));
}

__attribute__((target("avx2"))) inline int64_t total(__m256d v) {
  alignas(32) double lanes[4];
  _mm256_store_pd(lanes, v);
  return static_cast<int64_t>(lanes[0]) + static_cast<int64_t>(lanes[1]) +
         static_cast<int64_t>(lanes[2]) + static_cast<int64_t>(lanes[3]);
}

// ---- Second pass in float lanes ------------------------------------------
// Where every accepted working value fits 16 bits and the red/green and
// blue/green windows end below kEstimateCap, eight cells go through one step
// in 32-bit lanes, with the ratios to green estimated in floats and made
// exact by one integer test, and the red/blue window tested by
// multiply-and-compare. Other calls take the double lanes below.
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
constexpr int32_t kEstimateCap = 1 << 20;
constexpr float kLiftedOne = float(kRatioOne) + 0x1p-8f;
// Steps between widenings: a 32-bit lane gains less than 2^20 per step.
constexpr int32_t kFloatChunkSteps = 1 << 10;

struct FloatBounds {
  Rebase rebase;
  __m256i to_working;  // first - offset: turns a rebased sample into w
  __m256i half_green;  // a kept cell's green exceeds it
  __m256i red_green_from, red_green_width;  // window tests (see above)
  __m256i blue_green_from, blue_green_width;
  __m256i red_blue_low1, red_blue_high;  // red/blue low end plus one, high end
};

// low + 1 and high - low - 1, less 2^31 (as unsigned 32-bit words).
inline int32_t less_half_range(int64_t v) {
  return static_cast<int32_t>(static_cast<uint32_t>(v) ^ 0x80000000u);
}

// Whether the float-lane form is exact for this call (see above), and its
// bounds.
__attribute__((target("avx2"))) inline bool float_bounds(const Scan& s, const Filters& f,
                                                         const VectorBounds& vb,
                                                         FloatBounds& fb) {
  const int64_t most = int64_t{vb.last} - s.offset;  // largest accepted working value
  const int64_t least = int64_t{vb.first} - s.offset;
  if (most > kSampleMax || least < 1) return false;
  if (f.red_green.high > kEstimateCap - 1 || f.blue_green.high > kEstimateCap - 1) return false;
  if (f.red_blue.high * most > INT32_MAX) return false;
  fb.rebase = rebase_of(s, vb);
  fb.to_working = _mm256_set1_epi16(static_cast<int16_t>(least));
  fb.half_green = _mm256_set1_epi32(clamp32(f.half_green, -1, kSampleMax));
  fb.red_green_from = _mm256_set1_epi32(less_half_range(f.red_green.low + 1));
  fb.red_green_width = _mm256_set1_epi32(less_half_range(f.red_green.high - f.red_green.low - 1));
  fb.blue_green_from = _mm256_set1_epi32(less_half_range(f.blue_green.low + 1));
  fb.blue_green_width =
      _mm256_set1_epi32(less_half_range(f.blue_green.high - f.blue_green.low - 1));
  fb.red_blue_low1 = _mm256_set1_epi32(static_cast<int32_t>(f.red_blue.low + 1));
  fb.red_blue_high = _mm256_set1_epi32(static_cast<int32_t>(f.red_blue.high));
  return true;
}

// floor(10000 * w / g) where the comment above says so; a = 10000 * w.
__attribute__((target("avx2"))) inline __m256i exact_ratio(__m256i w, __m256 per_green,
                                                           __m256i a, __m256i g) {
  const __m256i q = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(w), per_green));
  return _mm256_add_epi32(q, _mm256_cmpgt_epi32(_mm256_mullo_epi32(q, g), a));
}

// All ones where q lies inside the window.
__attribute__((target("avx2"))) inline __m256i in_window(__m256i q, __m256i from,
                                                         __m256i width) {
  return _mm256_cmpgt_epi32(width, _mm256_sub_epi32(q, from));
}

// The second pass on eight cells: adds the retained ones to count and to the
// 32-bit ratio sums. Lanes of rejected cells compute meaningless values,
// which the masks drop; their greens are kept at 1 or more, so that no lane
// divides by zero or converts a non-finite quotient (which would raise the
// caller's floating-point exceptions).
template <int Phase, bool Wide>
__attribute__((target("avx2"))) inline void float_cells8(const uint16_t* top,
                                                         const uint16_t* bottom,
                                                         const FloatBounds& fb, __m256i& count,
                                                         __m256i& red_sum, __m256i& blue_sum) {
  __m256i t, u, r, g, b;
  const __m256i accepted = load_rebased<Wide>(top, bottom, fb.rebase, t, u);
  // Working values of accepted samples, 1 .. 0xFFFF.
  split_cells<Phase>(_mm256_add_epi16(t, fb.to_working), _mm256_add_epi16(u, fb.to_working), r,
                     g, b);
  const __m256i keep = _mm256_and_si256(accepted, _mm256_cmpgt_epi32(g, fb.half_green));

  const __m256i one = _mm256_set1_epi32(static_cast<int32_t>(kRatioOne));
  const __m256i red_scaled = _mm256_mullo_epi32(r, one);
  const __m256i blue_scaled = _mm256_mullo_epi32(b, one);
  const __m256i divisor = _mm256_max_epi32(g, _mm256_set1_epi32(1));
  const __m256 per_green = _mm256_div_ps(_mm256_set1_ps(kLiftedOne), _mm256_cvtepi32_ps(divisor));
  const __m256i red_green = exact_ratio(r, per_green, red_scaled, divisor);
  const __m256i blue_green = exact_ratio(b, per_green, blue_scaled, divisor);
  __m256i in = _mm256_and_si256(in_window(red_green, fb.red_green_from, fb.red_green_width),
                                in_window(blue_green, fb.blue_green_from, fb.blue_green_width));
  in = _mm256_and_si256(
      in, _mm256_andnot_si256(
              _mm256_cmpgt_epi32(_mm256_mullo_epi32(fb.red_blue_low1, b), red_scaled),
              _mm256_cmpgt_epi32(_mm256_mullo_epi32(fb.red_blue_high, b), red_scaled)));
  const __m256i kept = _mm256_and_si256(in, keep);
  count = _mm256_sub_epi32(count, kept);
  red_sum = _mm256_add_epi32(red_sum, _mm256_and_si256(red_green, kept));
  blue_sum = _mm256_add_epi32(blue_sum, _mm256_and_si256(blue_green, kept));
}

template <int Phase, bool Wide>
__attribute__((target("avx2"))) void float_second_pass(const Scan& s, const Filters& f,
                                                       const FloatBounds& fb, SecondSums& sums) {
  const int32_t vector_cells = s.cells_per_pair / kLanes * kLanes;
  __m256i count = _mm256_setzero_si256(), red = count, blue = count;
  for (int32_t pair = 0; pair < s.row_pairs; ++pair) {
    const uint16_t* top = s.top_row(pair);
    const uint16_t* bottom = top + s.stride;
    for (int32_t chunk = 0; chunk < vector_cells; chunk += kFloatChunkSteps * kLanes) {
      const int32_t end = vector_cells - chunk < kFloatChunkSteps * kLanes
                              ? vector_cells
                              : chunk + kFloatChunkSteps * kLanes;
      __m256i n = _mm256_setzero_si256(), r = n, bl = n;
      for (int32_t c = chunk; c < end; c += kLanes) {
        const std::size_t x = 2u * static_cast<std::size_t>(c);
        float_cells8<Phase, Wide>(top + x, bottom + x, fb, n, r, bl);
      }
      count = add_wide(count, n);
      red = add_wide(red, r);
      blue = add_wide(blue, bl);
    }
    second_cells(s, f, pair, vector_cells, s.cells_per_pair, sums);
  }
  sums.retained += total(count);
  sums.red_ratio += total(red);
  sums.blue_ratio += total(blue);
}

template <int Phase>
__attribute__((target("avx2"))) void second_pass_phase(const Scan& s, const Filters& f,
                                                       SecondSums& sums) {
  const VectorBounds vb = vector_bounds(s, &f);
  if (vb.none) return;
  FloatBounds fb;
  if (float_bounds(s, f, vb, fb)) {
    if (s.shift == 0) return float_second_pass<Phase, false>(s, f, fb, sums);
    return float_second_pass<Phase, true>(s, f, fb, sums);
  }
  const Bounds b = bounds_of(s, vb);
  const RatioBounds rb = ratio_bounds(f);
  const SecondBounds sb{_mm256_set1_pd(kMagic + double(s.offset)),
                        _mm256_set1_pd(rb.red_green_low),  _mm256_set1_pd(rb.red_green_high),
                        _mm256_set1_pd(rb.blue_green_low), _mm256_set1_pd(rb.blue_green_high),
                        _mm256_set1_pd(rb.red_blue_low),   _mm256_set1_pd(rb.red_blue_high)};
  const __m256i green_above = _mm256_set1_epi32(vb.green_above);
  const __m256i magic = _mm256_set1_epi32(kMagicHigh);
  const int32_t vector_cells = s.cells_per_pair / kLanes * kLanes;
  __m256i count = _mm256_setzero_si256();
  for (int32_t pair = 0; pair < s.row_pairs; ++pair) {
    const uint16_t* top = s.top_row(pair);
    const uint16_t* bottom = top + s.stride;
    for (int32_t chunk = 0; chunk < vector_cells; chunk += kChunkSteps * kLanes) {
      const int32_t end =
          vector_cells - chunk < kChunkSteps * kLanes ? vector_cells : chunk + kChunkSteps * kLanes;
      __m256d red = _mm256_setzero_pd(), blue = red;
      for (int32_t c = chunk; c < end; c += kLanes) {
        const std::size_t x = 2u * static_cast<std::size_t>(c);
        const Cells cells = load_cells<Phase>(top + x, bottom + x, b);
        const __m256i keep =
            _mm256_and_si256(cells.accepted, _mm256_cmpgt_epi32(cells.green, green_above));
        if (_mm256_testz_si256(keep, keep)) continue;
        // Cells 0, 1, 4, 5, then 2, 3, 6, 7.
        second_cells4(
            _mm256_unpacklo_epi32(cells.red, magic), _mm256_unpacklo_epi32(cells.green, magic),
            _mm256_unpacklo_epi32(cells.blue, magic), _mm256_unpacklo_epi32(keep, keep), sb, red,
            blue, count);
        second_cells4(
            _mm256_unpackhi_epi32(cells.red, magic), _mm256_unpackhi_epi32(cells.green, magic),
            _mm256_unpackhi_epi32(cells.blue, magic), _mm256_unpackhi_epi32(keep, keep), sb, red,
            blue, count);
      }
      sums.red_ratio += total(red);
      sums.blue_ratio += total(blue);
    }
    second_cells(s, f, pair, vector_cells, s.cells_per_pair, sums);
  }
  sums.retained += total(count);
}

}  // namespace

__attribute__((target("avx2"))) void first_pass_avx2(const Scan& s, FirstSums& sums) {
  switch (s.phase) {
    case 0:
      return first_pass_phase<0>(s, sums);
    case 1:
      return first_pass_phase<1>(s, sums);
    case 2:
      return first_pass_phase<2>(s, sums);
    default:
      return first_pass_phase<3>(s, sums);
  }
}

__attribute__((target("avx2"))) void second_pass_avx2(const Scan& s, const Filters& f,
                                                      SecondSums& sums) {
  switch (s.phase) {
    case 0:
      return second_pass_phase<0>(s, f, sums);
    case 1:
      return second_pass_phase<1>(s, f, sums);
    case 2:
      return second_pass_phase<2>(s, f, sums);
    default:
      return second_pass_phase<3>(s, f, sums);
  }
}

}  // namespace nolcnv::wb
